// The time now, in UTC, as the catalogue writes it.
#pragma once

#include <string>

namespace zuv::catalogue {

struct UtcTime {
  std::string iso;      // "2026-12-20T14:03:09Z", what the database and --json hold
  std::string compact;  // "20261220T140309.123456Z", for names of files
};

UtcTime UtcNow();

}  // namespace zuv::catalogue
