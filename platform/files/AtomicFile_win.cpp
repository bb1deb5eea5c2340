#include <windows.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/files/AtomicFile.h"
#include "platform/files/Paths.h"
#include "platform/files/SystemError.h"
#include "platform/files/TempNames.h"
#include "platform/files/UniqueHandle.h"

namespace zuv::platform {

namespace {

constexpr const char* kItExists = "it exists";

Status Exists() {
  return Status::Failure(ErrorKind::Exists, kItExists, ERROR_FILE_EXISTS);
}

bool AlreadyThere(DWORD error) {
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// "zuvPID-N.tmp", naming the process that made it (RemoveLeftovers); short, so that the folder
// of a long name still has room for it.
constexpr char kTempPrefix[] = "zuv";

std::string TempName() {
  return TempFileName(kTempPrefix, GetCurrentProcessId(), 10000);
}

// Whether the process `pid` has ended: there is none of that number, or only its handle is left.
// One the caller may not open counts as running.
bool ProcessIsGone(std::uint64_t pid) {
  if (pid == 0 || pid > 0xFFFFFFFFu) return false;
  UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
  return WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0;
}

// Temporary files not yet given their names are removed when the console tells the process to
// stop (Ctrl+C, Ctrl+Break, its window closed, logoff, shutdown); the next handler, in the end
// the system's, then ends it. The handler runs on a thread of its own: the lock makes a rename or
// removal and forgetting its file one step for it. The files are opened with FILE_SHARE_DELETE,
// so that one being written can be removed (it goes once the process ends).
class PendingTemps {
 public:
  // Runs `make`, which makes a file and gives its name, and keeps that name, under the lock.
  template <class Make>
  static BOOL Add(const std::string& path, Make make) {
    std::lock_guard<std::mutex> lock(Mutex());
    static const bool installed = SetConsoleCtrlHandler(OnEvent, TRUE) != 0;
    (void)installed;
    const BOOL made = make();
    if (made) Paths().insert(path);
    return made;
  }
  // Runs `step` (the rename or the removal of `path`) and forgets `path`, under the lock.
  template <class Step>
  static BOOL Settle(const std::string& path, Step step) {
    std::lock_guard<std::mutex> lock(Mutex());
    const BOOL done = step();
    const DWORD error = GetLastError();
    if (done || GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) Paths().erase(path);
    SetLastError(error);
    return done;
  }

 private:
  static BOOL WINAPI OnEvent(DWORD) {
    std::lock_guard<std::mutex> lock(Mutex());
    for (const std::string& path : Paths()) DeleteFileA(path.c_str());
    Paths().clear();
    return FALSE;
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::set<std::string>& Paths() {
    static std::set<std::string> paths;
    return paths;
  }
};

}  // namespace

struct AtomicFile::State {
  UniqueHandle handle;
  std::string tempPath;  // empty once it has its final name
  std::string finalPath;
  bool replace = true;

  // Owns the temporary file, behind AtomicFile's pointer: neither copied nor moved.
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    handle.Reset();
    if (!tempPath.empty()) {
      PendingTemps::Settle(tempPath, [this] { return DeleteFileA(tempPath.c_str()); });
    }
  }
};

AtomicFile::AtomicFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
AtomicFile::AtomicFile(AtomicFile&& other) noexcept = default;
AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept = default;
AtomicFile::~AtomicFile() = default;

Result<AtomicFile> AtomicFile::Create(const std::string& path, const AtomicFileOptions& options) {
  // Made full first: "T:x" lies in T:'s own current folder, which is where the temporary file
  // must go too.
  const Result<std::string> full = MakeAbsolute(path);
  if (!full) return full.GetStatus();
  auto state = std::make_unique<State>();
  state->finalPath = *full;
  state->replace = options.replace;

  const DWORD attributes = GetFileAttributesA(state->finalPath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (!options.replace) return Exists();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      return Status::Failure(ErrorKind::IsFolder, "it is a folder");
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      SetLastError(ERROR_ACCESS_DENIED);  // a read-only file is neither written nor replaced
      return LastErrorFailure();
    }
  }
  // Links (reparse points) are resolved by the system when the temporary file is moved over the
  // name; the folder of the full name holds the temporary file.
  const std::string folder = state->finalPath.substr(0, state->finalPath.find_last_of('\\'));
  // Made and opened in one call, and held open until it is named: RemoveLeftovers in another
  // process can't open it alone, so it never takes a file being written.
  const auto make = [&] {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string candidate = folder + "\\" + TempName();
      state->handle.Reset(CreateFileA(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (state->handle) {
        state->tempPath = candidate;  // removed from here on
        return TRUE;
      }
      if (!AlreadyThere(GetLastError())) return FALSE;
    }
    return FALSE;
  };
  if (!PendingTemps::Add(state->tempPath, make)) return LastErrorFailure();
  return AtomicFile(std::move(state));
}

Status AtomicFile::Write(const void* data, std::size_t size) {
  if (!state_ || !state_->handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return LastErrorFailure();
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(state_->handle.Get(), bytes, chunk, &written, nullptr) || written == 0) {
      return LastErrorFailure();
    }
    bytes += written;
    size -= written;
  }
  return Status::Ok();
}

std::intptr_t AtomicFile::NativeHandle() const {
  return reinterpret_cast<std::intptr_t>(state_ ? state_->handle.Get() : INVALID_HANDLE_VALUE);
}

Status AtomicFile::Commit() {
  std::unique_ptr<State> state = std::move(state_);  // gone after this, whatever happens
  if (!state || !state->handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return LastErrorFailure();
  }
  if (!FlushFileBuffers(state->handle.Get())) return LastErrorFailure();
  if (Status closed = state->handle.Close(); !closed.IsOk()) return closed;
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (state->replace ? MOVEFILE_REPLACE_EXISTING : 0);
  const std::string& from = state->tempPath;
  const std::string& to = state->finalPath;
  if (!PendingTemps::Settle(from, [&] { return MoveFileExA(from.c_str(), to.c_str(), flags); })) {
    if (!state->replace && AlreadyThere(GetLastError())) {
      return Exists();
    }
    return LastErrorFailure();
  }
  state->tempPath.clear();
  return Status::Ok();
}

Leftovers RemoveLeftovers(const std::string& path, const AtomicFileOptions&) {
  Leftovers leftovers;
  const Result<std::string> full = MakeAbsolute(path);
  if (!full) return leftovers;
  leftovers.folder = full->substr(0, full->find_last_of('\\'));
  std::vector<std::string> names;
  WIN32_FIND_DATAA found{};
  HANDLE search = FindFirstFileA((leftovers.folder + "\\zuv*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return leftovers;
  do {
    const std::optional<std::uint64_t> maker = TempFileMaker(kTempPrefix, found.cFileName);
    if (maker && !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && ProcessIsGone(*maker)) {
      names.emplace_back(found.cFileName);
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
  for (const std::string& name : names) {
    // Opened with no sharing, which fails while anyone holds it open; removed as it closes.
    const std::string file = leftovers.folder + "\\" + name;
    UniqueHandle leftover(CreateFileA(file.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
    if (leftover) ++leftovers.removed;
  }
  return leftovers;
}

}  // namespace zuv::platform
