// A source read as a stream, for the readers that take one (the card image's reader): it reads
// the source at the offsets the stream seeks to, a block at a time.
#pragma once

#include <istream>
#include <memory>
#include <streambuf>
#include <vector>

#include "image/ImageSource.h"

namespace zuv::collections {

class SourceStreamBuffer : public std::streambuf {
 public:
  explicit SourceStreamBuffer(ImageSource& source);

 protected:
  int_type underflow() override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

 private:
  ImageSource& source_;
  std::vector<char> block_;
  std::uint64_t blockStart_ = 0;  // the source's offset of the block's first byte
};

class SourceStream : public std::istream {
 public:
  explicit SourceStream(ImageSource& source) : std::istream(nullptr), buffer_(source) {
    rdbuf(&buffer_);
  }

 private:
  SourceStreamBuffer buffer_;
};

}  // namespace zuv::collections
