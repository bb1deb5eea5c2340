#include <unistd.h>

#include <cerrno>

#include "platform/files/Paths.h"
#include "platform/files/SystemError.h"

namespace zuv::platform {

namespace {

// Appends the parts of `path` to the absolute `result`, "." and empty ones dropped.
void AppendParts(const std::string& path, std::string& result) {
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::size_t length = end - at;
    if (length > 1 || (length == 1 && path[at] != '.')) {
      if (result.back() != '/') result += '/';
      result.append(path, at, length);
    }
    at = end + 1;
  }
}

// The current folder with its parts as AppendParts leaves them, read once by the caller's first
// relative path (empty until then).
Status CurrentFolder(std::string& folder) {
  if (!folder.empty()) return Status::Ok();
  std::string buffer(256, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      const int error = errno;
      return Status::Failure(
          ErrnoKind(error), "a relative path needs the current folder: " + ErrnoText(error), error);
    }
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(buffer.find('\0'));
  folder = "/";
  AppendParts(buffer, folder);
  return Status::Ok();
}

// Whether `path`, read after a "/", already has the form AppendParts leaves: no empty part and
// no "." part. Most paths on a command line do, and are then taken as they stand.
bool InAppendedForm(const std::string& path) {
  const std::size_t size = path.size();
  if (size > 0 && path[0] == '.' && (size == 1 || path[1] == '/')) return false;
  for (std::size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1)) {
    if (at + 1 == size) break;
    const char next = path[at + 1];
    if (next == '/' || (next == '.' && (at + 2 == size || path[at + 2] == '/'))) return false;
  }
  return true;
}

// An absolute path that Absolute would give back as it stands.
bool AbsoluteAsItStands(const std::string& path) {
  return !path.empty() && path[0] == '/' && InAppendedForm(path);
}

Result<std::string> Absolute(const std::string& path, std::string& folder) {
  if (path.empty()) return Status::Failure(ErrorKind::NotFound, "an empty path").About(path);
  if (AbsoluteAsItStands(path)) return path;
  const bool appended = InAppendedForm(path);
  std::string result;
  if (path[0] == '/') {
    result = "/";
  } else {
    Status got = CurrentFolder(folder);
    if (!got.IsOk()) return std::move(got).About(path);
    result.reserve(folder.size() + path.size() + 1);
    result = folder;
    if (appended) {
      if (result.back() != '/') result += '/';
      return result += path;
    }
  }
  AppendParts(path, result);
  if (path.back() == '/' && result.back() != '/') result += '/';
  return result;
}

}  // namespace

Result<std::string> MakeAbsolute(const std::string& path) {
  std::string folder;
  return Absolute(path, folder);
}

Result<std::vector<std::string>> MakeAbsolute(std::vector<std::string> paths) {
  std::string folder;
  for (std::string& path : paths) {
    if (AbsoluteAsItStands(path)) continue;
    Result<std::string> absolute = Absolute(path, folder);
    if (!absolute) return absolute.GetStatus();
    path = std::move(absolute).Value();
  }
  return paths;
}

bool IsDeviceName(const std::string&) {
  return false;
}

Status CheckFolderFor(const std::string&, const std::vector<std::filesystem::path>&) {
  return Status::Ok();
}

}  // namespace zuv::platform
