#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>

#include "BuildImage.h"
#include "FileTarget.h"
#include "PosixTarget.h"
#include "SourceChecks.h"

namespace zuv::platform {

namespace fs = std::filesystem;

namespace {

// Follows a chain of links, dangling or not, to the name that would really be written.
fs::path ResolveLinks(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
    fs::path next = fs::read_symlink(path, error);
    if (error) return path;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

// A temporary file that has a name is removed when the process is told to stop (SIGINT,
// SIGTERM, SIGHUP) before it was renamed over the target. There is one at a time: the builder
// writes one image at a time. The handler only unlinks and then hands the signal on.
class NamedTempGuard {
 public:
  static void Arm(const std::string& path) {
    if (path.size() >= sizeof path_) return;
    armed_ = 0;
    std::memcpy(path_, path.c_str(), path.size() + 1);
    armed_ = 1;
    if (installed_) return;
    installed_ = true;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals; ++i) {
      ::sigaction(kSignal[i], &action, &previous_[i]);
      // A signal the process ignores (as a background job ignores SIGINT) stays ignored.
      if (previous_[i].sa_handler == SIG_IGN) ::sigaction(kSignal[i], &previous_[i], nullptr);
    }
  }
  static void Disarm() {
    armed_ = 0;
    if (!installed_) return;
    installed_ = false;
    for (std::size_t i = 0; i < kSignals; ++i) ::sigaction(kSignal[i], &previous_[i], nullptr);
  }

 private:
  static constexpr std::size_t kSignals = 3;
  static constexpr int kSignal[kSignals] = {SIGINT, SIGTERM, SIGHUP};

  static void OnSignal(int signal) {
    if (armed_) ::unlink(path_);
    armed_ = 0;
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

  static inline char path_[8192] = {};
  static inline volatile std::sig_atomic_t armed_ = 0;
  static inline bool installed_ = false;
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

// Short, so that a target name of 254 bytes leaves room beside it in any folder.
std::string TempName() {
  static std::mt19937 random(std::random_device{}());
  return ".zuv" + std::to_string(random() % 1000000) + ".tmp";
}

// Writes a new file that replaces `finalPath` on Commit: unnamed (O_TMPFILE) until then where
// the file system allows, so that nothing is left behind however the process ends; otherwise a
// named one that an interrupting signal or an abandoned target removes. A named `tempPath` is
// to be created with signals held (SignalsHeld) until this is constructed.
class ReplacingTarget : public PosixTarget {
 public:
  ReplacingTarget(int fd, fs::path folder, fs::path finalPath, std::string tempPath)
      : PosixTarget(fd),
        folder_(std::move(folder)),
        finalPath_(std::move(finalPath)),
        tempPath_(std::move(tempPath)) {
    if (!tempPath_.empty()) NamedTempGuard::Arm(tempPath_);
  }
  ~ReplacingTarget() override { RemoveTemp(); }

  Status Commit() override {
    Status synced = Sync();
    if (!synced.IsOk()) return synced;
    if (tempPath_.empty()) {
      // Give the unnamed file a short name beside the target, then rename it over it.
      const std::string self = "/proc/self/fd/" + std::to_string(Fd());
      for (int attempt = 0; attempt < 100 && tempPath_.empty(); ++attempt) {
        const std::string candidate = (folder_ / TempName()).string();
        SignalsHeld held;
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          tempPath_ = candidate;
          NamedTempGuard::Arm(candidate);
        } else if (errno != EEXIST) {
          return Failure();
        }
      }
      if (tempPath_.empty()) return Status::Error(message::kCouldNotWriteOutput, "no free name");
    }
    Status closed = Close();
    if (!closed.IsOk()) return closed;
    if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) return Failure();
    tempPath_.clear();
    NamedTempGuard::Disarm();
    const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);  // the rename is durable once the folder is synced; best effort
      ::close(dir);
    }
    return Status::Ok();
  }

 private:
  void RemoveTemp() {
    if (tempPath_.empty()) return;
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
    NamedTempGuard::Disarm();
  }

  fs::path folder_;
  fs::path finalPath_;
  std::string tempPath_;  // empty while the file has no name
};

// The refusal for a folder the file can't be created in, telling apart a file that could be
// written in place.
TargetOpening CantCreateIn(const fs::path& folder, const fs::path& finalPath, bool exists,
                           int error) {
  if (exists && (error == EACCES || error == EPERM) && ::access(finalPath.c_str(), W_OK) == 0) {
    return {nullptr,
            std::string(std::strerror(error)) + ": the folder " + folder.string() +
                " can't be written, though the file can",
            TargetRefusal::FolderNotWritable};
  }
  return {nullptr, std::strerror(error)};
}

TargetOpening OpenReplacement(const fs::path& finalPath, const struct stat* existing,
                              bool unnamed) {
  fs::path folder = finalPath.parent_path();
  if (folder.empty()) folder = ".";
  const mode_t mode = existing ? existing->st_mode & 07777 : 0666;

  int fd = -1;
  int error = EOPNOTSUPP;
  if (unnamed) {
    fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    error = errno;
  }
  std::string tempPath;
  SignalsHeld held;  // until the target below guards a named file
  if (fd < 0 && (error == EOPNOTSUPP || error == EISDIR || error == EINVAL)) {
    // No unnamed files on this file system: a named one, removed if the build is interrupted.
    for (int attempt = 0; attempt < 100; ++attempt) {
      tempPath = (folder / TempName()).string();
      fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      error = errno;
      if (fd >= 0 || error != EEXIST) break;
    }
  }
  if (fd < 0) return CantCreateIn(folder, finalPath, existing != nullptr, error);
  if (existing) {
    // Root saving over another user's image keeps its owner and group; for anyone else the
    // call fails, as it should, and the image becomes theirs.
    [[maybe_unused]] const int owned = ::fchown(fd, existing->st_uid, existing->st_gid);
    (void)::fchmod(fd, mode);  // after fchown, which may clear set-id bits
  }
  return {std::make_unique<ReplacingTarget>(fd, folder, finalPath, tempPath), {}};
}

constexpr const char* kIsADrive = "it is a drive";

TargetOpening OpenFile(const TargetRequest& request, bool unnamed) {
  const std::string& path = request.path;
  if (request.mode == BuildMode::Create) {
    const fs::path finalPath = ResolveLinks(path);
    struct stat st {};
    if (::stat(finalPath.c_str(), &st) != 0) {
      if (errno != ENOENT) return {nullptr, std::strerror(errno)};
      return OpenReplacement(finalPath, nullptr, unnamed);
    }
    if (S_ISBLK(st.st_mode)) return TargetOpening::Refused(TargetRefusal::CouldNotOpen, kIsADrive);
    if (S_ISREG(st.st_mode)) {
      // A file the user may not write is not replaced, as cp would not write it either.
      if (::access(finalPath.c_str(), W_OK) != 0) return {nullptr, std::strerror(errno)};
      return OpenReplacement(finalPath, &st, unnamed);
    }
    // A character device or a FIFO is written as it is; a folder fails here.
    const int fd = ::open(finalPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {nullptr, std::strerror(errno)};
    return {std::make_unique<PosixTarget>(fd), {}};
  }

  struct stat named {};
  if (::stat(path.c_str(), &named) == 0 && S_ISBLK(named.st_mode)) {
    return TargetOpening::Refused(TargetRefusal::CouldNotOpen,
                                  kIsADrive);  // not even opened for writing
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {nullptr, std::strerror(errno)};
  auto target = std::make_unique<PosixTarget>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {nullptr, std::strerror(errno)};
  if (S_ISBLK(st.st_mode)) return TargetOpening::Refused(TargetRefusal::CouldNotOpen, kIsADrive);
  if (S_ISREG(st.st_mode)) {
    if (const ImageSource* source = SourceThatIs(request, st.st_dev, st.st_ino)) {
      return TargetOpening::Refused(TargetRefusal::SourceOnTarget, "it is the image being written",
                                    source);
    }
  }
  return {std::move(target), {}};
}

}  // namespace

TargetOpening OpenFileTarget(const TargetRequest& request) {
  return OpenFile(request, true);
}

TargetOpening OpenFileTargetWithNamedTemp(const TargetRequest& request) {
  return OpenFile(request, false);
}

}  // namespace zuv::platform
