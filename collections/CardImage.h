// Reads the entries of a card image (.zuv, .img) as sources for another image, through the
// reader of image/ImageReader.h: the layout is image/ImageFormat.h's.
//
// Each entry other than "$" (the image's own listing) becomes an entry under its name, its
// bytes its slot's first `length` bytes, read from the image when read. An entry that is itself
// a nested image stays one, its bytes unopened. An entry whose length the fields don't tell, or
// whose bytes lie past the image's end, gives a note naming it, and the others still come out;
// what makes the image unlike a built one is said in notes too.
#pragma once

#include <memory>

#include "image/ImageSource.h"
#include "image/SourceEntry.h"
#include "image/Status.h"

namespace zuv::collections {

// The entries of the card image `image`, which they share. Fails when it is no card image at
// all (the reader's few words of why).
Result<ContainerContents> ReadCardImage(std::shared_ptr<ImageSource> image);

}  // namespace zuv::collections
