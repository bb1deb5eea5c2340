// The readers of this room as the builder's expander takes them (image/SourceExpander.h): each
// source that its name says is a container is either unpacked into the entries it holds, or
// stored as one file with a line saying what unpacking would add.
#pragma once

#include <memory>

#include "collections/MemberStore.h"
#include "image/EntryName.h"
#include "image/SourceExpander.h"

namespace zuv::collections {

// Takes every disk image, tape image, PC64 file, Lynx archive, card image and archive by its
// file name (after the last `separator`) and gives what it holds, archives' members unpacked
// through `store`. A source named as a container that isn't one is stored as one file, as a
// loose file is, with a line saying why.
std::shared_ptr<const ContainerReader> UnpackingReader(std::shared_ptr<MemberStore> store,
                                                       char separator = kNativeSeparator);

// Takes every disk image, tape image, PC64 file, Lynx archive and archive (card images stay
// nested images, as loose files) and stores it as one file, byte for byte as a loose file is,
// with one line: "games.d64 is a disk image: stored as one file; --unpack adds its 12
// programs". Reads the container to count them (an archive's members through `store`).
std::shared_ptr<const ContainerReader> HintingReader(std::shared_ptr<MemberStore> store,
                                                     char separator = kNativeSeparator);

}  // namespace zuv::collections
