#include <windows.h>

#include <cstdint>

#include "AtomicFile.h"
#include "Paths.h"
#include "SystemError.h"
#include "UniqueHandle.h"

namespace zuv::platform {

namespace {

Status LastError(const char* kind) {
  return Status::Error(kind, LastErrorText());
}

bool AlreadyThere(DWORD error) {
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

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
    if (!tempPath.empty()) DeleteFileA(tempPath.c_str());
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
  if (!full) return Status::Error(kAtomicCouldNotCreate, full.Reason());
  auto state = std::make_unique<State>();
  state->finalPath = *full;
  state->replace = options.replace;

  const DWORD attributes = GetFileAttributesA(state->finalPath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (!options.replace) return Status::Error(kAtomicExists, kAtomicExists);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      return Status::Error(kAtomicCouldNotCreate, "it is a folder");
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      SetLastError(ERROR_ACCESS_DENIED);  // a read-only file is neither written nor replaced
      return LastError(kAtomicCouldNotCreate);
    }
  }
  // Links (reparse points) are resolved by the system when the temporary file is moved over the
  // name; the folder of the full name holds the temporary file.
  const std::string folder = state->finalPath.substr(0, state->finalPath.find_last_of('\\'));
  char temp[MAX_PATH] = {};
  if (!GetTempFileNameA(folder.c_str(), "zuv", 0, temp)) return LastError(kAtomicCouldNotCreate);
  state->tempPath = temp;  // made by the call above: removed from here on
  state->handle.Reset(CreateFileA(temp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!state->handle) return LastError(kAtomicCouldNotCreate);
  return AtomicFile(std::move(state));
}

Status AtomicFile::Write(const void* data, std::size_t size) {
  if (!state_ || !state_->handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return LastError(kAtomicCouldNotWrite);
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(state_->handle.Get(), bytes, chunk, &written, nullptr) || written == 0) {
      return LastError(kAtomicCouldNotWrite);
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
    return LastError(kAtomicCouldNotWrite);
  }
  if (!FlushFileBuffers(state->handle.Get())) return LastError(kAtomicCouldNotWrite);
  if (!state->handle.Close()) return LastError(kAtomicCouldNotWrite);
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (state->replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExA(state->tempPath.c_str(), state->finalPath.c_str(), flags)) {
    if (!state->replace && AlreadyThere(GetLastError())) {
      return Status::Error(kAtomicExists, kAtomicExists);
    }
    return LastError(kAtomicCouldNotWrite);
  }
  state->tempPath.clear();
  return Status::Ok();
}

}  // namespace zuv::platform
