// A file that appears whole or not at all: the one way this program makes a file by its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "image/Status.h"

namespace zuv::platform {

// How to use it:
//
//   AtomicFileOptions options;                                 // options.replace = false
//   Result<AtomicFile> file = AtomicFile::Create(path, options);  //   never replaces a file
//   if (!file) return ...file.Reason()...;                     // nothing was made
//   Status written = file->Write(data, size);                  // as often as needed
//   if (written.IsOk()) written = file->Commit();              // now `path` holds it all
//   // Without a successful Commit (an error, a return, an exception) the file is dropped and
//   // whatever had the name before keeps it.
//
// or, for a small buffer in one go: WriteFileAtomically(path, data, size, {}).
//
// Which options: a build's image and `list --png` keep the defaults (replace, follow links, as
// cp does). Files unpacked into a folder take `replace` from --force and `followLinks = false`,
// so that a link someone left in the folder is replaced itself, never followed out of it.
//
// The bytes go to an unnamed temporary file in the same folder (O_TMPFILE) where the file system
// has them, otherwise to a named one (".zuvPID-N.tmp" on POSIX, "zuvPID-N.tmp" on Windows)
// created exclusively, which SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl+C, Ctrl+Break and the
// console closing) remove before the signal takes its usual course. Commit syncs the data, gives
// the file its name in one step (a rename, or a link that never replaces: an unnamed file whose
// name is still free is linked to it straight) and syncs the folder, so that after a crash the
// name holds the old file or the new one, never a part. What a killed process left behind, the
// next RemoveLeftovers in that folder removes.
//
// Failures are a Status of a kind the caller decides on, whose Reason() holds the system's words
// ("Permission denied"), for the caller's own message. Safe to use from any thread, one object
// per thread. The kinds that say more than the system's code:
// - Exists: with `replace` off, a file (or a link, or anything else) has the name. Reason():
//   "it exists".
// - FolderNotWritable: the name holds a file that could be written in place, but its folder
//   can't be written, so it can't be replaced whole. Reason(): "Permission denied: the folder F
//   can't be written, though the file can".
// - IsFolder, NotRegularFile: the name is a folder, a device or a FIFO, not a file to replace.
// Any other failure (the folder missing, full or not writable, a write, the sync or the rename)
// has the kind of the system's code; the name keeps what it had.

struct AtomicFileOptions {
  // Replace a file that has the name. Off: Commit never replaces anything, however late it
  // appeared (Exists), as O_EXCL would.
  bool replace = true;
  // Where the name is a link, replace the file it names (the link stays, and a dangling link
  // gets its file); off, the link itself is replaced by the file. Ignored without `replace`,
  // since a link then counts as a file that exists. POSIX: on Windows the system decides.
  bool followLinks = true;
  // POSIX: off, the named temporary file is used even where unnamed ones exist (for tests).
  bool unnamed = true;
};

class AtomicFile {
 public:
  // Opens the temporary file for `path`. A regular file replaced keeps its mode and, where the
  // process may set them (root), its owner and group; a new one gets 0666 less the umask (on
  // Windows: what the folder gives). Fails (IsFolder, NotRegularFile) for a name that is a
  // folder, a device or a FIFO: those are not files to replace.
  static Result<AtomicFile> Create(const std::string& path, const AtomicFileOptions& options);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Drops the temporary file unless Commit succeeded.
  ~AtomicFile();

  // Appends `size` bytes (NoSpace, with ENOSPC's text, when the disk is full).
  Status Write(const void* data, std::size_t size);
  // The open file, for a copy inside the kernel: a POSIX descriptor or a Windows HANDLE. Bytes
  // put there directly count as written, at the file's own position.
  std::intptr_t NativeHandle() const;
  // Syncs, names and closes. After it, successful or not, the object holds nothing: a second
  // Commit or a Write fails.
  Status Commit();

 private:
  struct State;
  explicit AtomicFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The temporary files of AtomicFile that a process stopped before Commit, past any cleaning up
// (SIGKILL, a crash, the power going), left in the folder where Create(path, options) puts its
// own: removed, where the process that made each is gone and nothing holds it (on POSIX, a
// writer holds a lock on its file; on Windows, it holds it open without sharing). Only names of
// AtomicFile's own making are looked at. Best effort: a file that can't be judged or removed
// stays.
struct Leftovers {
  std::string folder;       // where they were looked for
  std::size_t removed = 0;  // how many were removed
};
Leftovers RemoveLeftovers(const std::string& path, const AtomicFileOptions& options);

// Creates `path` holding exactly `size` bytes of `data`, whole or not at all: Create, one Write,
// Commit.
Status WriteFileAtomically(const std::string& path, const void* data, std::size_t size,
                           const AtomicFileOptions& options);

}  // namespace zuv::platform
