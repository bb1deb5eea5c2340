/*
 * Turns one opened source into entries. Registered readers are asked first; when none takes the
 * source, it becomes a single entry that forwards every read to it.
 */
#include "image/SourceExpander.h"

#include <utility>

namespace zuv {

namespace {

// A source shared with the builder, handed out as an entry of its own.
class SharedSource : public ImageSource {
 public:
  explicit SharedSource(std::shared_ptr<ImageSource> source) : source_(std::move(source)) {}
  const std::string& Path() const override { return source_->Path(); }
  std::uint64_t Length() const override { return source_->Length(); }
  Read ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    return source_->ReadAt(offset, into);
  }
  // Passing the handle on is right because offsets here equal those of the whole source.
  std::intptr_t NativeHandle() const override { return source_->NativeHandle(); }

 private:
  // Shared ownership keeps the source open while the entry lives, even after the caller drops its
  // own pointer.
  std::shared_ptr<ImageSource> source_;
};

}  // namespace

std::unique_ptr<ImageSource> WholeSource(std::shared_ptr<ImageSource> source) {
  return std::make_unique<SharedSource>(std::move(source));
}

void DefaultExpander::AddReader(std::shared_ptr<const ContainerReader> reader) {
  readers_.push_back(std::move(reader));
}

Result<ContainerContents> DefaultExpander::Expand(
    const std::shared_ptr<ImageSource>& source) const {
  for (const auto& reader : readers_) {
    // The first taker's result is final: if its Read fails, that failure is returned and no later
    // reader is tried.
    if (reader->Takes(*source)) return reader->Read(source);
  }
  const EntryName name = DeriveEntryName(source->Path(), separator_);
  ContainerContents contents;
  contents.entries.push_back({name.name, name.nested ? EntryKind::NestedImage : EntryKind::Program,
                              source->Path(), WholeSource(source)});
  return contents;
}

}  // namespace zuv
