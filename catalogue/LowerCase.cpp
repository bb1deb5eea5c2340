/*
 * Lowers letters byte by byte, whatever the locale: in Latin-1 a capital and its small letter lie
 * 0x20 apart.
 */
#include "catalogue/LowerCase.h"

namespace zuv::catalogue {

std::string LowerLatin1(std::string bytes) {
  for (char& c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7)) {
      c = static_cast<char>(b + 0x20);
    }
  }
  return bytes;
}

}  // namespace zuv::catalogue
