/*
 * Joins the folder reader and one container reader into the expander a build uses, and gives the
 * container reader temporary files to put members in. Begin creates a file, its writer appends the
 * pieces, and Finish turns that same file into the member's source.
 */
#include "jobs/SourceExpanders.h"

#include <span>

#include "collections/Unpacking.h"
#include "jobs/FolderSources.h"
#include "platform/files/TempFile.h"

namespace zuv::jobs {
namespace {

class TempFileWriter : public collections::MemberWriter {
 public:
  explicit TempFileWriter(std::unique_ptr<platform::TempFile> file) : file_(std::move(file)) {}
  Status Write(std::span<const std::uint8_t> bytes) override {
    return file_->Append(bytes.data(), bytes.size());
  }
  // Hands over the file itself, not a copy: file_ is null afterwards, so neither Write nor Finish
  // may follow.
  Result<std::unique_ptr<ImageSource>> Finish() override {
    return std::unique_ptr<ImageSource>(std::move(file_));
  }

 private:
  std::unique_ptr<platform::TempFile> file_;
};

}  // namespace

Result<std::unique_ptr<collections::MemberWriter>> TempFileStore::Begin(const std::string& path) {
  Result<std::unique_ptr<platform::TempFile>> file = platform::CreateTempFile(path);
  if (!file) return file.GetStatus();
  return std::unique_ptr<collections::MemberWriter>(
      std::make_unique<TempFileWriter>(std::move(file).Value()));
}

std::shared_ptr<const SourceExpander> SourceExpanderFor(Containers containers, char separator) {
  auto expander = std::make_shared<DefaultExpander>(separator);
  auto store = std::make_shared<TempFileStore>();
  // Added for both choices, so folders are taken whichever way containers are.
  expander->AddReader(FolderReader(separator));
  expander->AddReader(containers == Containers::Unpacked
                          ? collections::UnpackingReader(store, separator)
                          : collections::HintingReader(store, separator));
  return expander;
}

}  // namespace zuv::jobs
