#include "catalogue/Catalogue.h"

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

}  // namespace zuv::catalogue
