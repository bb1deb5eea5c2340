/*
 * Reads a byte range from a seekable stream, cut to the given length.
 */
#include "catalogue/StreamSource.h"

#include <algorithm>
#include <span>

namespace zuv::catalogue {

ImageSource::Read StreamSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) {
  std::uint8_t* data = into.data();
  std::size_t size = into.size();
  if (offset >= length_) return {};
  size = static_cast<std::size_t>(std::min<std::uint64_t>(size, length_ - offset));
  // An earlier read that met the end leaves eofbit and failbit set, and seekg fails while failbit
  // is set.
  in_->clear();
  in_->seekg(static_cast<std::streamoff>(offset));
  in_->read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(size));
  const std::size_t got = static_cast<std::size_t>(std::max<std::streamsize>(in_->gcount(), 0));
  // A short read without badbit returns Ok with fewer bytes.
  if (got < size && in_->bad()) {
    return {got, Status::Failure(ErrorKind::Io, "it could not be read")};
  }
  return {got, Status::Ok()};
}

}  // namespace zuv::catalogue
