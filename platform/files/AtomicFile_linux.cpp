#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/files/AtomicFile.h"
#include "platform/files/SystemError.h"
#include "platform/files/TempNames.h"
#include "platform/files/UniqueFd.h"

namespace zuv::platform {

namespace {

// Follows a chain of links, dangling or not, to the name that would really be written.
std::string ResolveLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string next(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), next.data(), next.size());
    if (n < 0 || static_cast<std::size_t>(n) >= next.size()) return path;
    next.resize(static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    path = next[0] == '/' || slash == std::string::npos ? next : path.substr(0, slash + 1) + next;
  }
  return path;
}

// The folder a file of that name lies in: "." for a bare name.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Named temporary files are removed when the process is told to stop (SIGINT, SIGTERM, SIGHUP)
// before they got their final names. A few may be armed at a time, one per file being made;
// the handler only unlinks them and then hands the signal on.
class NamedTempGuard {
 public:
  // The slot, or none when all are taken: that file is then left behind by a signal.
  static std::optional<std::size_t> Arm(const std::string& path) {
    if (path.size() >= sizeof slots_[0].path) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < kSlots; ++i) {
      if (taken_[i]) continue;
      taken_[i] = true;
      std::memcpy(slots_[i].path, path.c_str(), path.size() + 1);
      slots_[i].armed = 1;
      if (taken_.count() == 1) Install();
      return i;
    }
    return std::nullopt;
  }
  // Whether the file in `slot` is still there to remove: false once a signal removed it, when
  // its name may already be someone else's.
  static bool Armed(std::size_t slot) { return slots_[slot].armed != 0; }
  // Also after a signal removed the file: the slot is free again.
  static void Disarm(std::size_t slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[slot].armed = 0;
    if (!taken_[slot]) return;
    taken_[slot] = false;
    if (taken_.none()) Uninstall();
  }

 private:
  static constexpr std::size_t kSlots = 8;
  static constexpr std::size_t kSignals = 3;
  static constexpr int kSignal[kSignals] = {SIGINT, SIGTERM, SIGHUP};

  struct Slot {
    char path[4096];
    volatile std::sig_atomic_t armed;
  };

  static void Install() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals; ++i) {
      ::sigaction(kSignal[i], &action, &previous_[i]);
      // A signal the process ignores (as a background job ignores SIGINT) stays ignored.
      if (previous_[i].sa_handler == SIG_IGN) ::sigaction(kSignal[i], &previous_[i], nullptr);
    }
  }
  static void Uninstall() {
    for (std::size_t i = 0; i < kSignals; ++i) ::sigaction(kSignal[i], &previous_[i], nullptr);
  }

  static void OnSignal(int signal) {
    for (Slot& slot : slots_) {
      if (slot.armed) ::unlink(slot.path);
      slot.armed = 0;
    }
    for (std::size_t i = 0; i < kSignals; ++i) {
      if (kSignal[i] != signal) continue;
      ::sigaction(signal, &previous_[i], nullptr);
      if (previous_[i].sa_handler == SIG_IGN) return;
      if (previous_[i].sa_handler == SIG_DFL) {
        ::raise(signal);  // delivered once this handler returns
        return;
      }
      if (!(previous_[i].sa_flags & SA_SIGINFO)) previous_[i].sa_handler(signal);
    }
  }

  static inline Slot slots_[kSlots] = {};
  static inline std::mutex mutex_;
  static inline std::bitset<kSlots> taken_;  // under mutex_; `armed` is the handler's view
  static inline struct sigaction previous_[kSignals] = {};
};

// Holds SIGINT, SIGTERM and SIGHUP back while it lives, so that a temporary name comes into being
// and is handed to NamedTempGuard as one step: a signal in between would leave the file behind,
// and a guard armed before the name is ours could remove someone else's file.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// ".zuvPID-N.tmp": short, so that a target name of 254 bytes leaves room beside it in any
// folder, and naming the process that made it (RemoveLeftovers).
constexpr char kTempPrefix[] = ".zuv";

std::string TempName() {
  return TempFileName(kTempPrefix, static_cast<std::uint64_t>(::getpid()), 1000000);
}

// Whether the process `pid` is gone: no process of that number (one of another user's counts
// as there).
bool ProcessIsGone(std::uint64_t pid) {
  return pid > 0 && pid <= std::uint64_t{INT32_MAX} && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
         errno == ESRCH;
}

constexpr const char* kItExists = "it exists";

Status Exists() {
  return Status::Failure(ErrorKind::Exists, kItExists, EEXIST);
}

// Gives the file named `from` the name `to` where nothing has that name yet (else Exists).
Status RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return Status::Ok();
  }
  if (errno == EEXIST) return Exists();
  if (errno != EINVAL && errno != ENOSYS) return ErrnoFailure(errno);
  // A file system without the flag: a link never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0)
    return errno == EEXIST ? Exists() : ErrnoFailure(errno);
  ::unlink(from.c_str());
  return Status::Ok();
}

}  // namespace

struct AtomicFile::State {
  UniqueFd fd;
  std::string folder;
  std::string finalPath;
  std::string tempPath;  // empty while the file has no name
  std::optional<std::size_t> guard;
  bool replace = true;

  // Owns the temporary file, behind AtomicFile's pointer: neither copied nor moved.
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { RemoveTemp(); }

  void NameTemp(std::string path) {
    tempPath = std::move(path);
    guard = NamedTempGuard::Arm(tempPath);
  }
  void ForgetTemp() {
    tempPath.clear();
    if (guard) NamedTempGuard::Disarm(*guard);
    guard.reset();
  }
  void RemoveTemp() {
    if (tempPath.empty()) return;
    if (!guard || NamedTempGuard::Armed(*guard)) ::unlink(tempPath.c_str());
    ForgetTemp();
  }

  // The unnamed file's own name in /proc, which linkat takes as the file itself.
  std::string Self() const { return "/proc/self/fd/" + std::to_string(fd.Get()); }

  Status Name() {
    if (tempPath.empty() && !replace) {
      // Straight to its name, which must still be free.
      if (::linkat(AT_FDCWD, Self().c_str(), AT_FDCWD, finalPath.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno == EEXIST) return Exists();
        return ErrnoFailure(errno);
      }
      return Close();
    }
    if (tempPath.empty()) {
      // Nothing has the name yet: the file takes it in one step, leaving nothing behind should
      // the process be killed now.
      if (::linkat(AT_FDCWD, Self().c_str(), AT_FDCWD, finalPath.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return Close();
      }
      if (errno != EEXIST) return ErrnoFailure(errno);
      // A short name beside the target, then the rename over it.
      for (int attempt = 0; attempt < 100 && tempPath.empty(); ++attempt) {
        const std::string candidate = folder + "/" + TempName();
        SignalsHeld held;
        if (::linkat(AT_FDCWD, Self().c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
          NameTemp(candidate);
        } else if (errno != EEXIST) {
          return ErrnoFailure(errno);
        }
      }
      if (tempPath.empty()) return Status::Failure(ErrorKind::Other, "no free name");
    }
    Status closed = Close();
    if (!closed.IsOk()) return closed;
    // A signal removed the file: the name may be someone else's file by now.
    if (guard && !NamedTempGuard::Armed(*guard)) return ErrnoFailure(EINTR);
    if (!replace) {
      Status renamed = RenameNoReplace(tempPath, finalPath);
      if (!renamed.IsOk()) return renamed;
    } else if (::rename(tempPath.c_str(), finalPath.c_str()) != 0) {
      return ErrnoFailure(errno);
    }
    ForgetTemp();
    return Status::Ok();
  }

  Status OpenTemporary(mode_t mode, bool unnamed);

  Status Close() { return fd.Close(); }
};

AtomicFile::AtomicFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
AtomicFile::AtomicFile(AtomicFile&& other) noexcept = default;
AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept = default;
AtomicFile::~AtomicFile() = default;

namespace {

// What stands at the final name now, and whether it may be replaced.
struct Existing {
  bool regular = false;  // a regular file, replaced keeping its owner, group and mode
  struct stat st {};
};

Result<Existing> CheckFinalName(const std::string& finalPath, bool replace) {
  Existing existing;
  struct stat& st = existing.st;
  const bool exists = ::lstat(finalPath.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return ErrnoFailure(errno);
  if (!exists) return existing;
  if (!replace) return Exists();
  if (S_ISDIR(st.st_mode)) return ErrnoFailure(EISDIR);
  existing.regular = S_ISREG(st.st_mode);
  if (!existing.regular && !S_ISLNK(st.st_mode)) {
    return Status::Failure(ErrorKind::NotRegularFile, "it is not a regular file");
  }
  // A file the user may not write is not replaced, as cp would not write it either.
  if (existing.regular && ::access(finalPath.c_str(), W_OK) != 0) {
    return ErrnoFailure(errno);
  }
  return existing;
}

}  // namespace

// Opens the temporary file in the folder: an unnamed one where the file system has them, else a
// named one that the signal guard knows. Fails with the errno of the last attempt.
Status AtomicFile::State::OpenTemporary(mode_t mode, bool unnamed) {
  int error = EOPNOTSUPP;
  if (unnamed) {
    fd.Reset(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    error = errno;
  }
  SignalsHeld held;  // until the guard knows a named file
  if (!fd && (error == EOPNOTSUPP || error == EISDIR || error == EINVAL)) {
    // No unnamed files on this file system: a named one, removed if the process is stopped.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string candidate = folder + "/" + TempName();
      fd.Reset(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
      error = errno;
      if (fd) {
        NameTemp(candidate);
        break;
      }
      if (error != EEXIST) break;
    }
  }
  if (!fd) return ErrnoFailure(error);
  // Held while the file is written: a later run leaves a file alone that is still locked, so
  // whatever the number in its name, it removes no file a live process writes. Best effort: a
  // file system without locks has the process's number alone to go by.
  (void)::flock(fd.Get(), LOCK_EX | LOCK_NB);
  return Status::Ok();
}

Result<AtomicFile> AtomicFile::Create(const std::string& path, const AtomicFileOptions& options) {
  auto state = std::make_unique<State>();
  state->replace = options.replace;
  state->finalPath = options.replace && options.followLinks ? ResolveLinks(path) : path;
  state->folder = FolderOf(state->finalPath);
  const std::string& finalPath = state->finalPath;

  Result<Existing> existing = CheckFinalName(finalPath, options.replace);
  if (!existing) return existing.GetStatus();
  const bool regular = existing->regular;
  const struct stat& st = existing->st;
  const mode_t mode = regular ? st.st_mode & 07777 : 0666;

  if (Status opened = state->OpenTemporary(mode, options.unnamed); !opened.IsOk()) {
    if (regular && opened.Kind() == ErrorKind::Denied && ::access(finalPath.c_str(), W_OK) == 0) {
      return Status::Failure(ErrorKind::FolderNotWritable,
                             opened.Reason() + ": the folder " + state->folder +
                                 " can't be written, though the file can",
                             opened.SystemCode());
    }
    return opened;
  }
  if (regular) {
    // Root saving over another user's file keeps its owner and group; for anyone else the
    // call fails, as it should, and the file becomes theirs.
    [[maybe_unused]] const int owned = ::fchown(state->fd.Get(), st.st_uid, st.st_gid);
    (void)::fchmod(state->fd.Get(), mode);  // after fchown, which may clear set-id bits
  }
  return AtomicFile(std::move(state));
}

Status AtomicFile::Write(const void* data, std::size_t size) {
  if (!state_ || !state_->fd) return ErrnoFailure(EBADF);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t written = ::write(state_->fd.Get(), bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return ErrnoFailure(errno);
    if (written == 0) return ErrnoFailure(ENOSPC);
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return Status::Ok();
}

std::intptr_t AtomicFile::NativeHandle() const {
  return state_ ? state_->fd.Get() : -1;
}

Status AtomicFile::Commit() {
  std::unique_ptr<State> state = std::move(state_);  // gone after this, whatever happens
  if (!state || !state->fd) return ErrnoFailure(EBADF);
  if (::fsync(state->fd.Get()) != 0) return ErrnoFailure(errno);
  Status named = state->Name();
  if (!named.IsOk()) return named;
  UniqueFd folder(::open(state->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.Get());  // the new name is durable once the folder is; best effort
  return Status::Ok();
}

namespace {

// Removes the temporary file `name` in `folder` where it is a regular file left by a process
// that is gone, and no process holds its lock; whether it did.
bool RemoveLeftover(const std::string& folder, const std::string& name) {
  const std::optional<std::uint64_t> maker = TempFileMaker(kTempPrefix, name);
  if (!maker || !ProcessIsGone(*maker)) return false;
  const std::string path = folder + "/" + name;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (!fd || ::fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  // Still the file that was judged, under the name it had.
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
      named.st_ino != opened.st_ino) {
    return false;
  }
  return ::unlink(path.c_str()) == 0;
}

}  // namespace

Leftovers RemoveLeftovers(const std::string& path, const AtomicFileOptions& options) {
  Leftovers leftovers;
  leftovers.folder = FolderOf(options.replace && options.followLinks ? ResolveLinks(path) : path);
  DIR* folder = ::opendir(leftovers.folder.c_str());
  if (!folder) return leftovers;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder)) {
    if (TempFileMaker(kTempPrefix, entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(folder);
  for (const std::string& name : names) {
    if (RemoveLeftover(leftovers.folder, name)) ++leftovers.removed;
  }
  return leftovers;
}

}  // namespace zuv::platform
