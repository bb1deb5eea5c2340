// Runs the built zuvimage as a user would on Linux: a shell, links, file modes and owners, signals
// and /proc, which the Windows build has not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>

#include "tests/TestSupport.h"
#include "tests/ToolRunner.h"

namespace zuv {
namespace {

using test::Bytes;
using test::ReadAll;
using test::Slice;
using test::TempDir;
using test::ToolRun;
using test::Zuvimage;

// Runs `command` (sh) in `dir`, with the tool's path in $Z; its status.
int RunShell(const TempDir& dir, const std::string& command) {
  const std::string line = "cd " + test::Quote(dir.Path().string()) +
                           " && Z=" + test::Quote(ZUVIMAGE_PATH) + "; " + command;
  const int status = std::system(("sh -c " + test::Quote(line)).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Nothing is written, and a file already there is kept, when the picture can't be drawn.
TEST(Cli, ListWritesNoPictureItCannotDraw) {
  TempDir dir;
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "out.zuv"}).status, 0);
  dir.File("blank.zuv", 40000);
  std::ofstream(dir / "fonts.conf") << "<?xml version=\"1.0\"?><fontconfig></fontconfig>\n";
  struct Case {
    std::string image, environment, err;
  };
  for (const Case& c : {
           Case{"out.zuv", "export FONTCONFIG_FILE=\"$PWD/fonts.conf\";",
                "zuvimage: can't draw the listing: the font \"C-64\" isn't installed (Debian "
                "package fonts-sixtyfour)\n"},
           Case{"blank.zuv", "", ""},
       }) {
    const Bytes before = ReadAll(dir.File("kept.png", 100, 7));
    const ToolRun run = Zuvimage(dir, {"list", c.image, "--png", "kept.png"}, c.environment);
    EXPECT_EQ(run.status, 1) << c.image;
    if (!c.err.empty()) {
      EXPECT_EQ(run.err, c.err);
    }
    EXPECT_NE(run.err.find("zuvimage: "), std::string::npos) << c.image;
    EXPECT_EQ(ReadAll(dir / "kept.png"), before) << c.image;
    EXPECT_EQ(test::FileNames(dir).size(), 4u) << c.image;  // no temporary file left behind
  }
}

TEST(Cli, InPlaceOverOneOfItsOwnSourcesIsRefused) {
  TempDir dir;
  const Bytes before = ReadAll(dir.File("card.zuv", 40000, 1));
  dir.File("b.prg", 10, 2);
  std::filesystem::create_hard_link(dir / "card.zuv", dir / "other-name.prg");
  for (const std::string source : {"card.zuv", "other-name.prg"}) {
    const ToolRun run = Zuvimage(dir, {"build", "--in-place", "-o", "card.zuv", "b.prg", source});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "zuvimage: couldn't open " + (dir / source) + "! (it is the image being written)\n");
    EXPECT_EQ(ReadAll(dir / "card.zuv"), before);
  }
  // The same file written as a card.
  for (const std::string source : {"card.zuv", "other-name.prg"}) {
    const ToolRun run =
        Zuvimage(dir, {"write", "--yes", "--force", dir / "card.zuv", "b.prg", source});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "zuvimage: couldn't open " + (dir / source) + "! (it is the image being written)\n");
    EXPECT_EQ(ReadAll(dir / "card.zuv"), before);
  }
}

// A closed standard descriptor must not become the image's: the tool's messages would land in
// it.
TEST(Cli, ClosedStandardStreamsStayOutOfTheImage) {
  TempDir dir;
  dir.File("a.prg", 3000, 1);
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "good.zuv", "a.prg"}).status, 0);
  const Bytes good = ReadAll(dir / "good.zuv");
  for (const std::string closed : {"2>&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
    std::filesystem::remove(dir / "out.zuv");
    EXPECT_EQ(RunShell(dir, "\"$Z\" build -o out.zuv a.prg " + closed), 0) << closed;
    EXPECT_EQ(ReadAll(dir / "out.zuv"), good) << closed;
  }
}

// "lnk/../x.prg" is x.prg beside the folder the link points to, as the system resolves it.
TEST(Cli, DotDotAfterALinkIsResolvedByTheSystem) {
  TempDir dir;
  const Bytes real = ReadAll(dir.File("real/x.prg", 600, 1));
  dir.File("x.prg", 600, 2);
  dir.File("real/sub/keep", 1);
  std::filesystem::create_directory_symlink("real/sub", dir / "lnk");
  const ToolRun run = Zuvimage(dir, {"build", "-o", "out.zuv", "lnk/../x.prg", "./x.prg"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Bytes image = ReadAll(dir / "out.zuv");
  ASSERT_EQ(image.size(), 32768u + 1024 + 1024);
  // Sorted by path: ".../lnk/../x.prg" before ".../x.prg".
  EXPECT_EQ(Slice(image, 0x8000, 600), real);
  EXPECT_EQ(Slice(image, 0x8400, 600), ReadAll(dir / "x.prg"));
}

TEST(Cli, ADeletedCurrentFolderOnlyStopsRelativePaths) {
  TempDir dir;
  const std::string a = dir.File("a.prg", 100);
  const std::string gone = "mkdir gone && cd gone && rmdir ../gone && ";
  EXPECT_EQ(RunShell(dir, gone + "\"$Z\" build -o " + test::Quote(dir / "abs.zuv") + " " +
                              test::Quote(a) + " 2>/dev/null"),
            0);
  EXPECT_EQ(ReadAll(dir / "abs.zuv").size(), 32768u + 512);
  EXPECT_EQ(RunShell(dir, gone + "\"$Z\" build -o " + test::Quote(dir / "rel.zuv") + " a.prg 2>" +
                              test::Quote(dir / "err")),
            1);
  EXPECT_EQ(ReadAll(dir / "err"),
            test::Text("zuvimage: couldn't open a.prg! (a relative path needs the current "
                       "folder: No such file or directory)\n"));
  EXPECT_FALSE(std::filesystem::exists(dir / "rel.zuv"));
  EXPECT_EQ(RunShell(dir, gone + "\"$Z\" build -o rel.zuv " + test::Quote(a) + " 2>" +
                              test::Quote(dir / "err")),
            1);
  EXPECT_EQ(ReadAll(dir / "err"),
            test::Text("zuvimage: couldn't create output file! (a relative path needs the current "
                       "folder: No such file or directory)\n"));
}

// Runs `"$Z" COMMAND` in `dir` and sends it `signal` once it has a temporary file of its own open
// in `folder` (unnamed, or named after its process); the shell's status of the run.
int StoppedWhileWriting(const TempDir& dir, const std::string& folder, const std::string& command,
                        const std::string& signal) {
  const std::string q = test::Quote(folder);
  return RunShell(dir, "env --default-signal \"$Z\" " + command + " 2>/dev/null & p=$!; " +
                           "while kill -0 $p 2>/dev/null && ! ls -l /proc/$p/fd 2>/dev/null | " +
                           "grep -q -F -e " + q + "/# -e " + q +
                           "\"/.zuv$p-\"; do :; done; kill -" + signal + " $p; wait $p");
}

// Signals a build of a 1 GiB image into `folder` once its temporary file is open, and waits for
// it; the shell's status of the build.
int InterruptedBuild(const TempDir& dir, const std::string& folder, const std::string& signal) {
  return StoppedWhileWriting(dir, folder, "build -o " + test::Quote(folder) + "/out.zuv big.prg",
                             signal);
}

// An interrupted save leaves no temporary file, however it is stopped.
TEST(Cli, AnInterruptedSaveLeavesNothingBehind) {
  TempDir dir;
  std::filesystem::resize_file(dir.File("big.prg", 0), 1ull << 30);  // sparse, quick to read
  const std::string out = dir / "out";
  std::filesystem::create_directory(out);
  const std::map<std::string, int> signals{{"INT", 2}, {"TERM", 15}, {"KILL", 9}};
  for (const auto& [name, number] : signals) {
    EXPECT_EQ(InterruptedBuild(dir, out, name), 128 + number) << name;
    EXPECT_TRUE(std::filesystem::is_empty(out)) << name;
  }
}

// A folder below `dir` seen through a FUSE file system (bindfs) while this lives: one without
// unnamed temporary files. Needs bindfs and /dev/fuse.
class FuseFolder {
 public:
  explicit FuseFolder(const TempDir& dir) : folder_(dir / "fuse") {
    std::filesystem::create_directory(dir / "under");
    std::filesystem::create_directory(folder_);
    if (RunShell(dir, "bindfs under fuse 2>/dev/null") != 0) {
      why_ = "bindfs could not mount a FUSE file system";
    }
  }
  ~FuseFolder() {
    if (why_.empty()) (void)!std::system(("fusermount -u " + test::Quote(folder_)).c_str());
  }
  FuseFolder(const FuseFolder&) = delete;
  FuseFolder& operator=(const FuseFolder&) = delete;

  const std::string& WhyUnavailable() const { return why_; }
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  std::string why_;
};

// Where the file system has no unnamed temporary files (a FUSE one, as vfat), a save or an
// extract killed while writing leaves its named one behind: the next run into that folder removes
// what runs that are gone left, says so in one line, and leaves nothing beside its own files. The
// old image stays whole throughout. The kills are bounded in number and in time.
TEST(Cli, WhatKilledRunsLeftIsRemovedByTheNextRun) {
  TempDir dir;
  const FuseFolder fuse(dir);
  if (!fuse.WhyUnavailable().empty()) GTEST_SKIP() << "skipped: " << fuse.WhyUnavailable();
  std::filesystem::resize_file(dir.File("big.prg", 0), 32 << 20);  // sparse, quick to read
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "big.zuv", "big.prg"}).status, 0);
  const std::string image = fuse.Folder() + "/old.zuv";
  const Bytes old = ReadAll(dir.Write("fuse/old.zuv", test::Pattern(5000, 3)));
  const std::string out = fuse.Folder() + "/out";
  struct Case {
    const char* what;
    std::string folder;
    std::vector<std::string> args;
    std::vector<std::string> left;  // the folder's names after the next run
  };
  for (const Case& c : {
           Case{"extract", out, {"extract", "big.zuv", "-d", out}, {"BIG.prg"}},
           Case{"save", fuse.Folder(), {"build", "-o", image, "big.prg"}, {"old.zuv", "out"}},
       }) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_directories(c.folder);
    std::string command;
    for (const std::string& arg : c.args) command += " " + test::Quote(arg);
    int killed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0;
         round < 5 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20);
         ++round) {
      if (StoppedWhileWriting(dir, c.folder, command, "KILL") == 128 + SIGKILL) ++killed;
      ASSERT_EQ(ReadAll(image), old);
    }
    ASSERT_GT(killed, 0);
    std::size_t temporary = 0;
    for (const std::string& name : test::FileNames(c.folder))
      temporary += name.rfind(".zuv", 0) == 0;
    ASSERT_GT(temporary, 0u);

    const ToolRun next = Zuvimage(dir, c.args);
    EXPECT_EQ(next.status, 0) << next.err;
    const std::string said = "zuvimage: removed " + std::to_string(temporary) + " temporary file" +
                             (temporary == 1 ? " that a run" : "s that runs") +
                             " stopped before finishing left in " + c.folder + "\n";
    EXPECT_EQ(next.err.substr(0, said.size()), said);
    EXPECT_EQ(test::FileNames(c.folder), c.left);
  }
  EXPECT_EQ(ReadAll(image), ReadAll(dir / "big.zuv"));
}

// Every source stays open from measuring to copying: a low soft limit on open files is raised.
// 544 small files are as many as the listing holds.
TEST(Cli, AsManySourcesAsFitDespiteALowOpenFileLimit) {
  TempDir dir;
  std::vector<std::string> args{"build", "-o", "out.zuv"};
  for (int i = 0; i < 544; ++i) {
    args.push_back("f" + std::to_string(i) + ".prg");
    dir.File(args.back(), 300);
  }
  const ToolRun run = Zuvimage(dir, args, "ulimit -Sn 64 &&");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadAll(dir / "out.zuv").size(), 32768u + 544 * 512);
}

TEST(Cli, ATargetNameOf254BytesIsSaved) {
  TempDir dir;
  dir.File("a.prg", 10);
  const std::string name = std::string(250, 'n') + ".zuv";
  const ToolRun run = Zuvimage(dir, {"build", "-o", name, "a.prg"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadAll(dir / name).size(), 32768u + 512);
}

// What an ordinary user may not write is not replaced; run as the user "nobody".
TEST(Cli, FilesAndFoldersTheUserMayNotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: needs root to run as another user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string shared = dir / "shared";
  const std::string locked = dir / "locked";
  for (const std::string& folder : {shared, locked}) std::filesystem::create_directory(folder);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
  const std::string source = dir.File("shared/a.prg", 100);
  const std::string readOnly = dir.File("shared/ro.zuv", 5000, 1);
  const std::string inLocked = dir.File("locked/card.zuv", 5000, 2);
  ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
  ASSERT_EQ(::chown(readOnly.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(inLocked.c_str(), 0666), 0);
  struct Case {
    std::string target;
    std::string err;
  };
  for (const Case& c :
       {Case{readOnly, "zuvimage: couldn't create output file! (Permission denied)\n"},
        Case{inLocked, "zuvimage: couldn't create output file! (Permission denied: the folder " +
                           locked +
                           " can't be written, though the file can; --in-place writes over the "
                           "file itself)\n"}}) {
    const Bytes before = ReadAll(c.target);
    EXPECT_EQ(RunShell(dir, "setpriv --reuid=65534 --regid=65534 --clear-groups \"$Z\" build -o " +
                                test::Quote(c.target) + " " + test::Quote(source) + " 2>" +
                                test::Quote(dir / "err")),
              1);
    EXPECT_EQ(ReadAll(dir / "err"), test::Text(c.err));
    EXPECT_EQ(ReadAll(c.target), before);
  }
  EXPECT_EQ(RunShell(dir,
                     "setpriv --reuid=65534 --regid=65534 --clear-groups \"$Z\" build "
                     "--in-place -o " +
                         test::Quote(inLocked) + " " + test::Quote(source) + " 2>/dev/null"),
            0);
  EXPECT_EQ(Slice(ReadAll(inLocked), 0, 2), (Bytes{0x01, 0x24}));
}

// Root saving over another user's image keeps its owner, group and mode.
TEST(Cli, ReplacingAFileKeepsItsOwnerAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: needs root to give a file to another user";
  TempDir dir;
  dir.File("a.prg", 100);
  const std::string image = dir.File("card.zuv", 5000, 1);
  ASSERT_EQ(::chown(image.c_str(), 65534, 65533), 0);
  ASSERT_EQ(::chmod(image.c_str(), 0640), 0);
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "card.zuv", "a.prg"}).status, 0);
  struct stat st {};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65533u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_size, 32768 + 512);
}

// Paths hold what their makers like, escape sequences too: every message that names one shows
// them escaped, so that a name can neither retitle the terminal nor forge a line.
TEST(Cli, PathsFromOutsideReachTheTerminalEscaped) {
  TempDir dir;
  const std::string red = "\x1b[31m";
  const std::string shownRed = "\\x1b[31m";
  dir.File("a.prg", 100, 1);
  dir.File("sub/b.prg", 10, 2);
  const std::string folder = "\x1b]0;PWNED\a\x1b[2Jdir.prg";
  std::filesystem::create_directory(dir / "sub2");
  ASSERT_TRUE(test::MakeFifo(dir / ("sub2/" + folder)));
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", red + "red.zuv", "a.prg"}).status, 0);
  const std::string absolute = dir.Path().string() + "/";
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  for (const Case& c : {
           Case{{"build", "-o", "x.zuv", "sub2"},
                "",
                "zuvimage: " + absolute +
                    "sub2/\\x1b]0;PWNED\\x07\\x1b[2Jdir.prg is a FIFO, socket or device, "
                    "skipped\nzuvimage: Image saved!\n"},
           Case{{"build", "-o", "x.zuv", "x\nzuvimage: Image saved!\n.prg"},
                "",
                "zuvimage: couldn't open " + absolute +
                    "x\\x0azuvimage: Image saved!\\x0a.prg! (No such file or directory)\n"},
           Case{{"verify", red + "red.zuv"},
                shownRed + "red.zuv: 2 entries, 33280 bytes: the image is sound\n",
                ""},
           Case{{"list", red + "none.zuv"},
                "",
                "zuvimage: couldn't open " + shownRed + "none.zuv! (No such file or directory)\n"},
           Case{{"extract", red + "red.zuv", "-d", "o" + red},
                "o" + shownRed + "/A.prg: 100 bytes\n",
                ""},
           Case{{"write", "--yes", red + "dev", "a.prg"},
                "",
                "zuvimage: " + absolute + shownRed +
                    "dev is not a removable drive (see zuvimage drives; --force writes it "
                    "anyway)\n"},
       }) {
    const ToolRun run = Zuvimage(dir, c.args);
    EXPECT_EQ(run.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(run.err, c.err) << testing::PrintToString(c.args);
  }
}

// Files whose size the system gives wrong: /proc's are 0 bytes until read, sysfs's 4096 however
// few they hold. Their slots can't hold what they are: never "Image saved!".
TEST(Cli, SourcesTheSystemMismeasuresAreNeverCalledSaved) {
  TempDir dir;
  struct Case {
    std::string source, why;
  };
  for (const Case& c :
       {Case{"/proc/cpuinfo", "it holds bytes though the system gave its size as 0"},
        Case{"/sys/kernel/mm/transparent_hugepage/enabled",
             "it ended before the length it was measured at"}}) {
    if (!std::filesystem::exists(c.source)) continue;  // not every kernel has it
    const ToolRun run = Zuvimage(dir, {"build", "-o", "x.zuv", c.source});
    EXPECT_EQ(run.status, 1) << c.source;
    EXPECT_EQ(run.err,
              "zuvimage: couldn't re-read an input file! (" + c.source + ": " + c.why + ")\n");
  }
}

// A FIFO can't be opened as a source or an image: the message says why. A file of /proc, which
// tells no length, is read as far as it goes, and what it holds is no card image.
TEST(Cli, WhatCantBeOpenedIsToldWithItsReason) {
  TempDir dir;
  const std::string proc = std::to_string(ReadAll("/proc/version").size());
  ASSERT_EQ(::mkfifo((dir / "fifo.zuv").c_str(), 0600), 0);
  const std::string fifo = dir.Path().string() + "/fifo.zuv";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const Case& c : {
           Case{{"build", "-o", "x.zuv", "fifo.zuv"},
                "zuvimage: couldn't open " + fifo + "! (it is not a regular file)\n"},
           Case{{"verify", "fifo.zuv"},
                "zuvimage: couldn't open fifo.zuv! (it is not a regular file)\n"},
           Case{{"extract", "fifo.zuv"},
                "zuvimage: couldn't open fifo.zuv! (it is not a regular file)\n"},
           Case{{"list", "/proc/version"},
                "zuvimage: not a card image: it is shorter than a directory area\n"
                "zuvimage: the image is truncated: " +
                    proc + " bytes, less than the directory area's 16384\n"},
       }) {
    const ToolRun run = Zuvimage(dir, c.args);
    EXPECT_EQ(run.status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(run.err, c.err) << testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace zuv
