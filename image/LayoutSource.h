// An image laid out in memory (ImageLayout), read as a source: the bytes WriteImage would write,
// each slot read from its entry when read. What a folder becomes inside another image.
#pragma once

#include <memory>
#include <string>

#include "image/BuildImage.h"
#include "image/ImageSource.h"

namespace zuv {

class LayoutSource : public ImageSource {
 public:
  // `path`: the source's path for messages (the folder's).
  LayoutSource(std::string path, ImageLayout layout);

  const std::string& Path() const override { return path_; }
  std::uint64_t Length() const override { return layout_.length; }
  // The directory area, the listing's slot, each entry's bytes and the zeros after them. A
  // failed read of an entry is the read's failure; an entry shorter than measured reads as zeros.
  Read ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override;

  const ImageLayout& Layout() const { return layout_; }

 private:
  std::string path_;
  ImageLayout layout_;
};

}  // namespace zuv
