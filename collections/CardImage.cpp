/*
 * Turns the directory of a card image into entries that read from that image. ReadImage parses the
 * directory; its problems become notes, and each usable item becomes an entry holding a piece of
 * the one shared container, so no entry data is copied here.
 */
#include "collections/CardImage.h"

#include <string>

#include "collections/ContainerSource.h"
#include "collections/SourceStream.h"
#include "image/ImageReader.h"

namespace zuv::collections {

Result<ContainerContents> ReadCardImage(std::shared_ptr<ImageSource> image) {
  SourceStream in(*image);
  const ImageContents read = ReadImage(in, image->Length(), ImageEnd::AtLength);
  if (!read.notAnImage.empty()) {
    return Result<ContainerContents>::Failure(ErrorKind::NotCardImage, read.notAnImage);
  }
  ContainerContents contents;
  const auto shared = std::make_shared<SharedContainer>(image);
  for (const std::string& problem : read.problems) {
    contents.notes.push_back(Note(ContainerNote::Kind::Damaged, *image, problem));
  }
  for (std::size_t i = 0; i < read.entries.size(); ++i) {
    const DirectoryItem& item = read.entries[i];
    if (read.listingEntry && i == *read.listingEntry) continue;
    if (!item.length) {
      contents.notes.push_back(Note(ContainerNote::Kind::Damaged, *image,
                                    item.name + ": its fields give it no length, skipped"));
      continue;
    }
    // The offset is tested first so that the subtraction can't wrap below zero, and no sum is
    // formed that could overflow. In an image of 1000 bytes, an item at 900 may have 100 bytes but
    // not 101.
    if (item.offset > image->Length() || *item.length > image->Length() - item.offset) {
      contents.notes.push_back(Note(ContainerNote::Kind::Damaged, *image,
                                    item.name + ": its bytes lie past the image's end, skipped"));
      continue;
    }
    SourceEntry entry = ProgramEntry(shared, item.name, {}, {{item.offset, *item.length}});
    entry.kind = item.nested ? EntryKind::NestedImage : EntryKind::Program;
    contents.entries.push_back(std::move(entry));
  }
  return contents;
}

}  // namespace zuv::collections
