// How the sources of a build become the image's entries. The builder opens each distinct path
// once and hands the opened source to an expander, which gives the entries it holds: a loose
// file one entry, a container (a disk or tape image, an archive) one per program, in its own
// order. Its entries then stand where its path sorts among the other paths.
#pragma once

#include <memory>
#include <vector>

#include "image/EntryName.h"
#include "image/ImageSource.h"
#include "image/SourceEntry.h"
#include "image/Status.h"

namespace zuv {

class SourceExpander {
 public:
  virtual ~SourceExpander() = default;

  // The entries of `source`, opened from its path. An entry's bytes may read from `source`
  // for as long as the entry lives; the builder keeps `source` too, so that a target never
  // overwrites what the entries are read from. A failure's Reason() says what is wrong with
  // the source; the builder words the message. Called on the build's thread, for one source
  // at a time; the expander keeps nothing from one call to the next.
  virtual Result<ContainerContents> Expand(const std::shared_ptr<ImageSource>& source) const = 0;
};

// Reads one kind of container.
class ContainerReader {
 public:
  virtual ~ContainerReader() = default;

  // Whether `source` is a container of this reader's kind, by its path, its bytes or both.
  // Reads no more than its first bytes.
  virtual bool Takes(ImageSource& source) const = 0;

  // The entries of `container`, which Takes() accepted. An entry's bytes must read from
  // `container` only, within its length. An entry read from part of the container has no
  // NativeHandle(): the system's handle would copy from the wrong offsets.
  virtual Result<ContainerContents> Read(std::shared_ptr<ImageSource> container) const = 0;
};

// The expander every build uses unless it is given another: a source that a registered reader
// takes gives that reader's entries; any other gives one entry, the whole file, named by
// DeriveEntryName from its path and a nested image where the name says so (".IMG", ".ZUV").
class DefaultExpander : public SourceExpander {
 public:
  explicit DefaultExpander(char separator = kNativeSeparator) : separator_(separator) {}

  // Asked in the order added; the first that takes a source reads it.
  void AddReader(std::shared_ptr<const ContainerReader> reader);

  Result<ContainerContents> Expand(const std::shared_ptr<ImageSource>& source) const override;

 private:
  char separator_;
  std::vector<std::shared_ptr<const ContainerReader>> readers_;
};

// `source` as the one entry of a loose file: its whole bytes, its system handle included.
std::unique_ptr<ImageSource> WholeSource(std::shared_ptr<ImageSource> source);

}  // namespace zuv
