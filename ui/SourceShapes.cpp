/*
 * Remembers the layout of sources, so that an unchanged file needn't be opened or expanded again.
 * Opener compares a path's file stamp with the remembered one and on a match hands out a
 * ShapeSource, which knows its path and length but yields no bytes. ShapeExpander answers such a
 * source from the remembered entries, or opens the real one and records what it holds. Both share
 * one State under its mutex, which they let go while opening or expanding. Opener makes the shape
 * that the expander later fills in, so opening comes first.
 */
#include "ui/SourceShapes.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/files/FileStamp.h"

namespace {

// One entry as a container gave it, without its bytes.
struct EntryShape {
  std::string name;
  zuv::EntryKind kind = zuv::EntryKind::Program;
  std::string origin;
  std::uint64_t length = 0;
};

struct Shape {
  zuv::platform::FileStamp stamp;
  std::uint64_t length = 0;
  std::optional<std::vector<EntryShape>> entries;  // none until it was expanded
  std::vector<zuv::ContainerNote> notes;
};

// A source or an entry standing as its shape: its path and length; its bytes are not at hand.
class ShapeSource : public zuv::ImageSource {
 public:
  ShapeSource(std::string path, std::uint64_t length, zuv::SourceOpener open = {})
      : path_(std::move(path)), length_(length), open_(std::move(open)) {}
  const std::string& Path() const override { return path_; }
  std::uint64_t Length() const override { return length_; }
  Read ReadAt(std::uint64_t, std::span<std::uint8_t>) override {
    return {0, zuv::Status::Failure(zuv::ErrorKind::Other, "only its layout is known here")};
  }
  // Opens the source itself, where its shape holds no entries yet.
  zuv::SourceOpening Open() const {
    if (!open_) return zuv::SourceOpening::Failure(zuv::ErrorKind::Unsupported, "not at hand");
    return open_(path_);
  }

 private:
  std::string path_;
  std::uint64_t length_;
  zuv::SourceOpener open_;
};

}  // namespace

struct SourceShapes::State {
  std::mutex mutex;
  std::map<std::string, Shape> shapes;  // under mutex
};

namespace {

class ShapeExpander : public zuv::SourceExpander {
 public:
  ShapeExpander(std::shared_ptr<SourceShapes::State> state,
                std::shared_ptr<const zuv::SourceExpander> expand)
      : state_(std::move(state)), expand_(std::move(expand)) {}

  zuv::Result<zuv::ContainerContents> Expand(
      const std::shared_ptr<zuv::ImageSource>& source) const override {
    const auto* shaped = dynamic_cast<const ShapeSource*>(source.get());
    if (shaped != nullptr) {
      std::lock_guard<std::mutex> lock(state_->mutex);
      const auto known = state_->shapes.find(source->Path());
      if (known != state_->shapes.end() && known->second.entries) {
        zuv::ContainerContents contents;
        contents.notes = known->second.notes;
        for (const EntryShape& entry : *known->second.entries) {
          // Made without an opener, so such an entry gives its length, but both ReadAt and Open
          // fail on it.
          contents.entries.push_back({entry.name, entry.kind, entry.origin,
                                      std::make_unique<ShapeSource>(entry.origin, entry.length)});
        }
        return contents;
      }
    }
    std::shared_ptr<zuv::ImageSource> real = source;
    if (shaped != nullptr) {
      // Known, but never expanded (it was kept as one file): read now, once.
      zuv::SourceOpening opening = shaped->Open();
      if (!opening) return opening.GetStatus();
      real = std::move(opening).Value();
    }
    const zuv::DefaultExpander byName;
    zuv::Result<zuv::ContainerContents> contents =
        expand_ ? expand_->Expand(real) : byName.Expand(real);
    if (!contents) return contents;
    std::vector<EntryShape> entries;
    // The lengths are noted while the real entries are at hand; this caller still gets those, with
    // their bytes.
    for (const zuv::SourceEntry& entry : contents->entries) {
      entries.push_back({entry.name, entry.kind, entry.origin, entry.bytes->Length()});
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    const auto known = state_->shapes.find(source->Path());
    // The expansion ran without the lock, so KeepOnly may have dropped the path or Opener replaced
    // its shape meanwhile. A shape of another length is left as it is.
    if (known != state_->shapes.end() && known->second.length == source->Length()) {
      known->second.entries = std::move(entries);
      known->second.notes = contents->notes;
    }
    return contents;
  }

 private:
  std::shared_ptr<SourceShapes::State> state_;
  std::shared_ptr<const zuv::SourceExpander> expand_;
};

}  // namespace

SourceShapes::SourceShapes() : state_(std::make_shared<State>()) {}
SourceShapes::~SourceShapes() = default;

zuv::SourceOpener SourceShapes::Opener(zuv::SourceOpener open) const {
  // Holds the state by shared_ptr, so that the opener still works once the SourceShapes that made
  // it is gone.
  return [state = state_, open = std::move(open)](const std::string& path) -> zuv::SourceOpening {
    // Taken before the open: if the file changes in between, the older stamp is kept, and the next
    // opening finds a mismatch and reads the file again.
    const zuv::Result<zuv::platform::FileStamp> stamp = zuv::platform::StampOf(path);
    if (stamp) {
      std::lock_guard<std::mutex> lock(state->mutex);
      const auto known = state->shapes.find(path);
      if (known != state->shapes.end() && known->second.stamp == *stamp) {
        return std::unique_ptr<zuv::ImageSource>(
            std::make_unique<ShapeSource>(path, known->second.length, open));
      }
    }
    zuv::SourceOpening opening = open(path);
    // Without a stamp a later change couldn't be told, so nothing is remembered.
    if (!opening || !stamp) return opening;
    std::lock_guard<std::mutex> lock(state->mutex);
    // Replaces an outdated shape whole, so that the old file's entries go with its old stamp.
    state->shapes[path] = Shape{*stamp, opening.Value()->Length(), std::nullopt, {}};
    return opening;
  };
}

std::shared_ptr<const zuv::SourceExpander> SourceShapes::Expander(
    std::shared_ptr<const zuv::SourceExpander> expand) const {
  return std::make_shared<ShapeExpander>(state_, std::move(expand));
}

void SourceShapes::KeepOnly(const std::vector<std::string>& paths) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // An empty list drops every shape. Openers and expanders handed out earlier share this map, so
  // they read a dropped path afresh.
  std::erase_if(state_->shapes, [&paths](const auto& shape) {
    return std::find(paths.begin(), paths.end(), shape.first) == paths.end();
  });
}
