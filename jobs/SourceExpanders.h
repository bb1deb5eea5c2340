// How the front ends' builds take containers among their sources: disk and tape images, PC64
// files, Lynx archives, card images and archives.
#pragma once

#include <memory>
#include <string>

#include "collections/MemberStore.h"
#include "image/EntryName.h"
#include "image/SourceExpander.h"

namespace zuv::jobs {

enum class Containers {
  StoredWhole,  // each one entry, byte for byte, with a line saying what unpacking would add
  Unpacked,     // each gives the entries it holds, at the place where its path sorts
};

// The expander of a build's sources, folders among them taken as FolderOpener opens them
// (jobs/FolderSources.h); an archive's members that don't stay in memory wait in
// temporary files (TempFileStore) for as long as the build holds its entries.
std::shared_ptr<const SourceExpander> SourceExpanderFor(Containers containers,
                                                        char separator = kNativeSeparator);

// Members of archives that don't stay in memory go to temporary files that only this process
// holds, gone with their entries.
class TempFileStore : public collections::MemberStore {
 public:
  Result<std::unique_ptr<collections::MemberWriter>> Begin(const std::string& path) override;
};

}  // namespace zuv::jobs
