/*
 * Gives each record kind its stored word, and opens the catalogue in the user's data folder,
 * passing on the failure where that folder can't be had.
 */
#include "catalogue/Catalogue.h"

#include "platform/files/UserData.h"

namespace zuv::catalogue {

const char* KindName(RecordKind kind) {
  switch (kind) {
    case RecordKind::ImageSaved:
      return "file";
    case RecordKind::FoundOnCard:
      return "found";
    case RecordKind::CardWritten:
      break;
  }
  return "card";
}

Result<OpenedCatalogue> OpenUserCatalogue() {
  const Result<std::string> folder = platform::UserDataFolder();
  if (!folder) return folder.GetStatus();
  return OpenCatalogue(*folder);
}

}  // namespace zuv::catalogue
