/*
 * Opens a path as a file first and, only where the file opener answers that it is a folder, walks
 * it into a nested image. The walk goes depth first: a folder's subfolders are opened and laid out
 * before it, and wait in a map until its own layout asks for them by path. What the walk leaves
 * out becomes notes kept in the folder's image, which the reader later hands over with the
 * layout's own notes and the one entry. Opener and reader are a pair: the reader takes only images
 * made here, recognised by their type.
 */
#include "jobs/FolderSources.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "image/LayoutSource.h"
#include "platform/files/FolderListing.h"

namespace zuv::jobs {
namespace {

// A folder as the nested image of its items, with what its walk said.
class FolderImage : public LayoutSource {
 public:
  FolderImage(std::string path, ImageLayout layout, std::vector<ContainerNote> notes)
      : LayoutSource(std::move(path), std::move(layout)), notes_(std::move(notes)) {}
  const std::vector<ContainerNote>& Notes() const { return notes_; }

 private:
  std::vector<ContainerNote> notes_;
};

struct Walk {
  SourceOpener files;
  std::shared_ptr<const SourceExpander> expander;
  char separator;
};

SourceOpening OpenFolder(const std::shared_ptr<const Walk>& walk, const std::string& path,
                         std::vector<platform::FolderIdentity> around);

// The folder's items laid out, its folders opened before: a layout holds 32 KiB, and the walk
// lays out one folder at a time, never one inside the making of another, so that a deep walk
// stays within a thread's stack (1 MiB on Windows).
[[gnu::noinline]] SourceOpening LayOutFolder(const Walk& walk, const std::string& path,
                                             std::vector<std::string> sources,
                                             std::map<std::string, SourceOpening>& folders,
                                             std::vector<ContainerNote> notes) {
  BuildRequest request;
  request.sources = std::move(sources);
  request.header = DeriveEntryName(path, walk.separator).name;
  request.separator = walk.separator;
  request.expander = walk.expander;
  // The captures are references to this call's arguments, so the opener must not be used after
  // LayOutFolder returns.
  request.openSource = [&walk, &folders](const std::string& source) -> SourceOpening {
    const auto folder = folders.find(source);
    if (folder == folders.end()) return walk.files(source);
    // Moved out, as the opening owns its image: a folder's path can be opened once, and a second
    // request would find the emptied opening.
    return std::move(folder->second);
  };
  Result<ImageLayout> layout = LayOut(request);
  if (!layout) {
    // Keeps the failure's kind and folds its reason into the message: "M" with the reason "R"
    // becomes "M (R)", and without one stays "M".
    return SourceOpening::Failure(
        layout.Kind(), layout.Message() + (layout.Reason().empty() ? std::string()
                                                                   : " (" + layout.Reason() + ")"));
  }
  return std::unique_ptr<ImageSource>(
      std::make_unique<FolderImage>(path, std::move(layout).Value(), std::move(notes)));
}

// The folder `path` laid out as an image; `around` holds the folders the walk is inside.
SourceOpening OpenFolder(const std::shared_ptr<const Walk>& walk, const std::string& path,
                         std::vector<platform::FolderIdentity> around) {
  // A folder that can't be listed or identified fails as a whole; notes are for single items in
  // it.
  const Result<std::vector<platform::FolderItem>> items = platform::ListFolder(path);
  if (!items) return items.GetStatus();
  const Result<platform::FolderIdentity> self = platform::IdentifyFolder(path);
  if (!self) return self.GetStatus();
  // `around` is this call's own copy, so the folder counts as entered for what is inside it but
  // not for its siblings.
  around.push_back(*self);
  std::vector<ContainerNote> notes;
  std::vector<std::string> sources;
  std::map<std::string, SourceOpening> folders;
  for (const platform::FolderItem& item : *items) {
    if (item.name.empty() || item.name[0] == '.') continue;
    // The same string goes into `sources` and is the key in `folders`: LayOutFolder's opener finds
    // a folder by exact match, and would send any other spelling to the file opener.
    const std::string child = path + walk->separator + item.name;
    switch (item.kind) {
      case platform::FolderItemKind::File:
        sources.push_back(child);
        break;
      case platform::FolderItemKind::Folder:
        // Compared by identity, not by path, since a link gives a folder already entered a new
        // path.
        if (std::find(around.begin(), around.end(), item.identity) != around.end()) {
          notes.push_back({ContainerNote::Kind::Damaged,
                           child + " leads back to a folder it is inside, skipped"});
        } else if (static_cast<int>(around.size()) >= kMostFolderDepth) {
          // `around` counts the folder being read too: it holds 1 in the top folder and 16 in the
          // sixteenth, so a folder found in the sixteenth is skipped.
          notes.push_back({ContainerNote::Kind::Damaged, child + " is nested deeper than " +
                                                             std::to_string(kMostFolderDepth) +
                                                             " folders, skipped"});
        } else {
          sources.push_back(child);
          // A failed opening goes into the map as well, and reaches the layout as that source's
          // failure instead of ending the walk here.
          folders.emplace(child, OpenFolder(walk, child, around));
        }
        break;
      case platform::FolderItemKind::Special:
        notes.push_back(
            {ContainerNote::Kind::Skipped, child + " is a FIFO, socket or device, skipped"});
        break;
      case platform::FolderItemKind::Unreadable:
        notes.push_back({ContainerNote::Kind::Damaged,
                         child + " can't be read (" + item.reason + "), skipped"});
        break;
    }
  }
  return LayOutFolder(*walk, path, std::move(sources), folders, std::move(notes));
}

SourceOpening Open(const std::shared_ptr<const Walk>& walk, const std::string& path) {
  SourceOpening file = walk->files(path);
  if (file || file.Kind() != ErrorKind::IsFolder) return file;
  return OpenFolder(walk, path, {});
}

class Folders : public ContainerReader {
 public:
  explicit Folders(char separator) : separator_(separator) {}
  bool Takes(ImageSource& source) const override {
    return dynamic_cast<FolderImage*>(&source) != nullptr;
  }
  Result<ContainerContents> Read(std::shared_ptr<ImageSource> container) const override {
    // The cast holds only for an image that Takes has accepted, so Takes must be asked first.
    const auto& folder = static_cast<const FolderImage&>(*container);
    ContainerContents contents;
    contents.notes = folder.Notes();
    for (const ContainerNote& note : folder.Layout().notes) contents.notes.push_back(note);
    contents.entries.push_back({DeriveEntryName(container->Path(), separator_).name,
                                EntryKind::NestedImage, container->Path(), WholeSource(container)});
    return contents;
  }

 private:
  char separator_;
};

}  // namespace

SourceOpener FolderOpener(SourceOpener files, std::shared_ptr<const SourceExpander> expander,
                          char separator) {
  // Held by shared pointer, so that the file opener and the expander moved into it last as long as
  // any copy of the returned opener.
  auto walk = std::make_shared<const Walk>(Walk{std::move(files), std::move(expander), separator});
  return [walk](const std::string& path) { return Open(walk, path); };
}

std::shared_ptr<const ContainerReader> FolderReader(char separator) {
  return std::make_shared<Folders>(separator);
}

}  // namespace zuv::jobs
