/*
 * Offers one container reader in two modes, unpacking and hinting. Both pick containers by file
 * name and both read them through ReadContainer; unpacking hands on the entries it gets, while
 * hinting, or a failed read, stores the container as a single entry. Takes must have accepted a
 * source before Read is given it, because Read uses the type without checking that there is one.
 */
#include "collections/Unpacking.h"

#include <optional>
#include <string>
#include <utility>

#include "collections/Containers.h"

namespace zuv::collections {
namespace {

// A path without the separator comes back whole; one that ends with it gives an empty name.
std::string FileName(const std::string& path, char separator) {
  const std::size_t at = path.rfind(separator);
  return at == std::string::npos ? path : path.substr(at + 1);
}

// The one entry of a loose file, as the default expander gives it.
SourceEntry WholeFile(const std::shared_ptr<ImageSource>& source, char separator) {
  const EntryName name = DeriveEntryName(source->Path(), separator);
  return {name.name, name.nested ? EntryKind::NestedImage : EntryKind::Program, source->Path(),
          WholeSource(source)};
}

class ByName : public ContainerReader {
 public:
  ByName(std::shared_ptr<MemberStore> store, char separator, bool unpack)
      : store_(std::move(store)), separator_(separator), unpack_(unpack) {}

  bool Takes(ImageSource& source) const override {
    const std::optional<ContainerType> type = TypeOf(source);
    return type && (unpack_ || type->format != ContainerFormat::CardImage);
  }

  Result<ContainerContents> Read(std::shared_ptr<ImageSource> container) const override {
    const ContainerType type = *TypeOf(*container);
    const std::string file = FileName(container->Path(), separator_);
    // Hinting reads the container too, only to count its entries for the note; the entries
    // themselves are dropped.
    Result<ContainerContents> read = ReadContainer(container, type, *store_);
    if (unpack_ && read) return read;
    ContainerContents contents;
    contents.entries.push_back(WholeFile(container, separator_));
    // A failed read gives a note only when unpacking; when hinting, the file is stored without
    // one.
    if (!read) {
      if (unpack_) {
        contents.notes.push_back(
            {ContainerNote::Kind::Damaged, file + " is named as " + type.what + " but isn't one (" +
                                               read.Reason() + "): stored as one file"});
      }
      return contents;
    }
    const std::size_t count = read->entries.size();
    const std::string holds = type.holds;
    // Relies on `holds` being a plural whose last letter can be cut: "programs" gives "it holds no
    // programs" for 0, "adds its program" for 1 and "adds its 12 programs" for 12.
    const std::string adds = count == 0 ? "it holds no " + holds
                             : count == 1
                                 ? "--unpack adds its " + holds.substr(0, holds.size() - 1)
                                 : "--unpack adds its " + std::to_string(count) + " " + holds;
    contents.notes.push_back({ContainerNote::Kind::Skipped,
                              file + " is " + type.what + ": stored as one file; " + adds});
    return contents;
  }

 private:
  // Shared by Takes and Read, so that both judge a source by the same name.
  std::optional<ContainerType> TypeOf(const ImageSource& source) const {
    return ContainerOf(FileName(source.Path(), separator_));
  }

  // Read dereferences it in both modes, so it must not be null.
  std::shared_ptr<MemberStore> store_;
  char separator_;
  bool unpack_;
};

}  // namespace

std::shared_ptr<const ContainerReader> UnpackingReader(std::shared_ptr<MemberStore> store,
                                                       char separator) {
  return std::make_shared<ByName>(std::move(store), separator, true);
}

std::shared_ptr<const ContainerReader> HintingReader(std::shared_ptr<MemberStore> store,
                                                     char separator) {
  return std::make_shared<ByName>(std::move(store), separator, false);
}

}  // namespace zuv::collections
