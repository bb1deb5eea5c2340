// The atomic file: a name holds the old file or the whole new one, never a part, and without
// `replace` never loses what was there.
#include <gtest/gtest.h>

#include <optional>

#include "platform/files/AtomicFile.h"
#include "platform/files/NativePath.h"
#include "tests/TestSupport.h"

namespace zuv {
namespace {

using platform::AtomicFile;
using platform::AtomicFileOptions;
using test::Bytes;
using test::ReadAll;
using test::TempDir;

// Its 700 bytes differ in length from the 300-byte files put in the way below, so a size alone
// tells which of the two a name holds.
const Bytes kNew(700, 0x5A);

TEST(AtomicFile, ReplacesOnlyOnCommitAndOnlyWhenAsked) {
  enum class Before { Nothing, File, FileAppearsLate };
  struct Case {
    bool replace;
    Before before;
    std::optional<ErrorKind> failure;  // the kind, or none for success
  };
  for (const Case& c :
       {Case{true, Before::Nothing, std::nullopt}, Case{true, Before::File, std::nullopt},
        Case{false, Before::Nothing, std::nullopt}, Case{false, Before::File, ErrorKind::Exists},
        Case{false, Before::FileAppearsLate, ErrorKind::Exists},
        Case{true, Before::FileAppearsLate, std::nullopt}}) {
    for (bool unnamed : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "replace " << c.replace << ", before "
                                        << static_cast<int>(c.before) << ", unnamed " << unnamed);
      TempDir dir;
      const std::string path = dir / "out.prg";
      if (c.before == Before::File) dir.File("out.prg", 300, 1);
      AtomicFileOptions options;
      options.replace = c.replace;
      options.unnamed = unnamed;
      Result<AtomicFile> file = AtomicFile::Create(path, options);
      // Holds Create's outcome until Commit's takes its place. A name already taken may be refused
      // at either step: the test takes the first failure and asks for the same kind and reason
      // from both.
      Status status = file.GetStatus();
      if (file) {
        ASSERT_TRUE(file->Write(kNew.data(), 200).IsOk());
        ASSERT_TRUE(file->Write(kNew.data() + 200, kNew.size() - 200).IsOk());
        // The file turns up after Create has returned and the bytes are written, so Commit alone
        // can still notice it and has to settle the matter.
        if (c.before == Before::FileAppearsLate) dir.File("out.prg", 300, 1);
        status = file->Commit();
      }
      if (c.failure) {
        EXPECT_EQ(status.Kind(), *c.failure);
        EXPECT_EQ(status.Reason(), "it exists");
        EXPECT_EQ(ReadAll(path).size(), 300u);  // what was there stays
      } else {
        ASSERT_TRUE(status.IsOk()) << status.Reason();
        EXPECT_EQ(ReadAll(path), kNew);
      }
      // `file` is still alive here, so a temporary name may not wait for the destructor: after
      // Commit, failed or not, the folder lists out.prg and nothing else.
      EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{"out.prg"});
    }
  }
}

TEST(AtomicFile, AnAbandonedFileLeavesNothing) {
  TempDir dir;
  const std::string kept = dir.File("kept.prg", 300, 1);
  const Bytes old = ReadAll(kept);
  for (const std::string& path : {kept, dir / "new.prg"}) {
    Result<AtomicFile> file = AtomicFile::Create(path, AtomicFileOptions{});
    ASSERT_TRUE(file) << file.Reason();
    ASSERT_TRUE(file->Write(kNew.data(), kNew.size()).IsOk());
    // `moved` goes out of scope uncommitted at the end of the turn, and the moved-from `file`
    // after it. Neither may touch kept.prg or leave a name behind.
    Result<AtomicFile> moved = std::move(file);  // the owner moves; the file stays one
  }
  EXPECT_EQ(ReadAll(kept), old);
  EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{"kept.prg"});
}

TEST(AtomicFile, SmallBufferInOneGo) {
  TempDir dir;
  const std::string path = dir / "listing.png";
  AtomicFileOptions keep;
  keep.replace = false;
  ASSERT_TRUE(platform::WriteFileAtomically(path, kNew.data(), kNew.size(), keep).IsOk());
  EXPECT_EQ(ReadAll(path), kNew);
  const Status again = platform::WriteFileAtomically(path, "x", 1, keep);
  EXPECT_EQ(again.Kind(), ErrorKind::Exists);
  // Default options replace: the 700 bytes give way to a single one, with no old tail left.
  EXPECT_TRUE(platform::WriteFileAtomically(path, "x", 1, AtomicFileOptions{}).IsOk());
  EXPECT_EQ(ReadAll(path), Bytes{'x'});

  const Status missing = platform::WriteFileAtomically(dir / "no/such.png", "x", 1, keep);
  EXPECT_EQ(missing.Kind(), ErrorKind::NotFound) << missing.Reason();
  // A name that is itself a folder fails with a kind of its own, even though these default options
  // allow replacing.
  const Status folder = platform::WriteFileAtomically(platform::PathBytes(dir.Path()), "x", 1, {});
  EXPECT_EQ(folder.Kind(), ErrorKind::IsFolder);
}

}  // namespace
}  // namespace zuv
