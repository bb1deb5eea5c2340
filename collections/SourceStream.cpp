/*
 * Lets code that takes a std::istream read an ImageSource through one 64 KiB block. The get area
 * mirrors the source from blockStart_ on; underflow fetches the block after it, and a seek either
 * moves inside the block or empties it, so that the next read fetches at the target.
 */
#include "collections/SourceStream.h"

namespace zuv::collections {

SourceStreamBuffer::SourceStreamBuffer(ImageSource& source) : source_(source), block_(1 << 16) {
  setg(block_.data(), block_.data(), block_.data());
}

SourceStreamBuffer::int_type SourceStreamBuffer::underflow() {
  // Advances by the bytes the last block held, not by its capacity, so a short read leaves no gap;
  // after construction or a seek outside the block this adds 0.
  blockStart_ += static_cast<std::uint64_t>(egptr() - eback());
  const ImageSource::Read read =
      source_.ReadAt(blockStart_, {reinterpret_cast<std::uint8_t*>(block_.data()), block_.size()});
  setg(block_.data(), block_.data(), block_.data() + read.got);
  if (read.got == 0) return traits_type::eof();
  return traits_type::to_int_type(block_[0]);
}

SourceStreamBuffer::pos_type SourceStreamBuffer::seekoff(off_type offset,
                                                         std::ios_base::seekdir dir,
                                                         std::ios_base::openmode which) {
  const auto here =
      static_cast<off_type>(blockStart_ + static_cast<std::uint64_t>(gptr() - eback()));
  const off_type base = dir == std::ios_base::beg   ? 0
                        : dir == std::ios_base::cur ? here
                                                    : static_cast<off_type>(source_.Length());
  return seekpos(pos_type(base + offset), which);
}

SourceStreamBuffer::pos_type SourceStreamBuffer::seekpos(pos_type position,
                                                         std::ios_base::openmode) {
  const off_type to = position;
  if (to < 0) return pos_type(off_type(-1));
  const auto target = static_cast<std::uint64_t>(to);
  const std::uint64_t blockEnd = blockStart_ + static_cast<std::uint64_t>(egptr() - eback());
  if (target >= blockStart_ && target < blockEnd) {
    // With 65536 bytes held from offset 65536, a seek to 70000 lands at index 4464 without a new
    // read.
    setg(eback(), eback() + (target - blockStart_), egptr());
  } else {
    blockStart_ = target;
    setg(block_.data(), block_.data(), block_.data());
  }
  return position;
}

}  // namespace zuv::collections
