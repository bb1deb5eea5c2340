/*
 * Checks how one set of files is laid out when containers are unpacked and when each is stored
 * whole. LayOutWith builds a request, gives it the expander for the chosen mode, runs LayOut and
 * reduces the result to a Laid, which the test compares with literal lists. Both modes run over
 * the same in-memory files, so a difference between the two results comes from the expander.
 */
#include <gtest/gtest.h>

#include "image/BuildImage.h"
#include "jobs/SourceExpanders.h"
#include "tests/CollectionsSupport.h"

namespace zuv::test {
namespace {

using jobs::Containers;
using jobs::SourceExpanderFor;

struct Laid {
  // Kept in layout order, so comparing the vectors checks the order as well as the names and
  // kinds.
  std::vector<std::pair<std::string, EntryKind>> entries;  // but the listing
  std::vector<std::string> notes;
};

Laid LayOutWith(MemoryFiles& files, const std::vector<std::string>& sources,
                Containers containers) {
  BuildRequest request{sources, "HEADER", "", BuildMode::Create, kNativeSeparator, files.Opener()};
  request.expander = SourceExpanderFor(containers);
  const Result<ImageLayout> layout = LayOut(request);
  // A non-fatal check, since gtest's ASSERT macros can't be used in a function that returns a
  // value. The early return below keeps a failed layout from being dereferenced, and the caller
  // then compares against an empty Laid.
  EXPECT_TRUE(layout) << layout.Message() << ": " << layout.Reason();
  Laid laid;
  if (!layout) return laid;
  for (const ImageLayout::Entry& entry : layout->entries) {
    // The listing's entry has a null `bytes`, which is what tells it from the files' entries.
    if (entry.bytes != nullptr) laid.entries.emplace_back(entry.name, entry.kind);
  }
  for (const ContainerNote& note : layout->notes) laid.notes.push_back(note.text);
  return laid;
}

// Containers unpacked stand where their paths sort, in their own order; one named as a container
// that isn't one stays a file; without unpacking each is one file with a line saying what
// unpacking adds, and a card image stays a nested image without a word.
TEST(SourceExpanders, UnpackedOrStoredWhole) {
  MemoryFiles files;
  // z.prg comes first here but last in both expected lists, so the order has to come from the
  // layout.
  const std::vector<std::string> sources = {
      files.File("x/z.prg", 10),
      files.Write("x/hello.p00", Pc64File("HELLO", Pattern(300))),
      files.Write("x/notes.s00", Pc64File("NOTES", Pattern(30))),
      files.File("x/fake.d64", 100),
      files.File("x/a.prg", 10),
      files.File("x/old.zuv", 1000),
  };
  const std::string sep(1, kNativeSeparator);
  const Laid unpacked = LayOutWith(files, sources, Containers::Unpacked);
  // HELLO is the name held inside hello.p00, while fake.d64 keeps its file name, extension
  // included.
  EXPECT_EQ(unpacked.entries,
            (std::vector<std::pair<std::string, EntryKind>>{{"A", EntryKind::Program},
                                                            {"FAKE.D64", EntryKind::Program},
                                                            {"HELLO", EntryKind::Program},
                                                            {"OLD", EntryKind::NestedImage},
                                                            {"Z", EntryKind::Program}}));
  EXPECT_EQ(unpacked.notes,
            (std::vector<std::string>{
                "fake.d64 is named as a disk image but isn't one (its length is that of no D64, "
                "D71 or D81 disk image): stored as one file",
                "x" + sep + "notes.s00: NOTES is SEQ, no program; skipped",
                "old.zuv is named as a card image but isn't one (it is shorter than a directory "
                "area): stored as one file"}));

  const Laid whole = LayOutWith(files, sources, Containers::StoredWhole);
  EXPECT_EQ(whole.entries,
            (std::vector<std::pair<std::string, EntryKind>>{{"A", EntryKind::Program},
                                                            {"FAKE.D64", EntryKind::Program},
                                                            {"HELLO.P00", EntryKind::Program},
                                                            {"NOTES.S00", EntryKind::Program},
                                                            {"OLD", EntryKind::NestedImage},
                                                            {"Z", EntryKind::Program}}));
  // fake.d64 is stored the same way in both modes, but only unpacking remarks on it.
  EXPECT_EQ(whole.notes,
            (std::vector<std::string>{
                "hello.p00 is a PC64 file: stored as one file; --unpack adds its program",
                "notes.s00 is a PC64 file: stored as one file; it holds no programs"}));
}

}  // namespace
}  // namespace zuv::test
