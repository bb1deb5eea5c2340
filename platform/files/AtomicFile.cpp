/*
 * Takes one buffer through an AtomicFile's whole life, stopping at the first step that fails.
 */
#include "platform/files/AtomicFile.h"

namespace zuv::platform {

Status WriteFileAtomically(const std::string& path, const void* data, std::size_t size,
                           const AtomicFileOptions& options) {
  Result<AtomicFile> file = AtomicFile::Create(path, options);
  if (!file) return file.GetStatus();
  Status written = file->Write(data, size);
  // Returning here destroys `file` uncommitted, which drops the temporary file.
  if (!written.IsOk()) return written;
  return file->Commit();
}

}  // namespace zuv::platform
