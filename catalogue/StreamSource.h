// An image read through a stream (a card's volume, as platform::OpenImageFile opens it), as an
// ImageSource the catalogue reads.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <span>
#include <string>

#include "image/ImageSource.h"

namespace zuv::catalogue {

class StreamSource : public ImageSource {
 public:
  // `length`: the bytes the stream holds.
  StreamSource(std::string path, std::unique_ptr<std::istream> in, std::uint64_t length)
      : path_(std::move(path)), in_(std::move(in)), length_(length) {}
  const std::string& Path() const override { return path_; }
  std::uint64_t Length() const override { return length_; }
  Read ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override;

 private:
  std::string path_;
  std::unique_ptr<std::istream> in_;
  std::uint64_t length_;
};

}  // namespace zuv::catalogue
