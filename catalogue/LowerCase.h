// Letter case in Latin-1, the image's names' encoding, for finding a name in any case.
#pragma once

#include <string>

namespace zuv::catalogue {

// Each capital letter of Latin-1 (A-Z, À-Þ but ×) made its small letter; every other byte as it
// is.
std::string LowerLatin1(std::string bytes);

}  // namespace zuv::catalogue
