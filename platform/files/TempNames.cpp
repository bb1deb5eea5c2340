/*
 * Builds temporary names from a prefix, a process number, a dash, a random number and the suffix,
 * and reads the process number back out of such a name.
 */
#include "platform/files/TempNames.h"

#include <cstring>
#include <mutex>
#include <random>

namespace zuv::platform {

namespace {

constexpr char kSuffix[] = ".tmp";

bool Digits(const std::string& text) {
  // Ten digits at most, so std::stoull below can't overflow.
  return !text.empty() && text.size() <= 10 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string TempFileName(const char* prefix, std::uint64_t pid, std::uint32_t kinds) {
  // The generator is shared by all callers, and drawing from it changes its state, hence the lock.
  static std::mutex mutex;
  static std::mt19937 random(std::random_device{}());
  std::lock_guard<std::mutex> lock(mutex);
  return prefix + std::to_string(pid) + "-" + std::to_string(random() % kinds) + kSuffix;
}

std::optional<std::uint64_t> TempFileMaker(const char* prefix, const std::string& name) {
  const std::size_t front = std::strlen(prefix);
  const std::size_t back = sizeof kSuffix - 1;
  // "<=" keeps the middle from being empty and its length from wrapping below zero. With prefix
  // "zuv", "zuv12-7.tmp" leaves "12-7" and gives 12.
  if (name.size() <= front + back || name.compare(0, front, prefix) != 0 ||
      name.compare(name.size() - back, back, kSuffix) != 0) {
    return std::nullopt;
  }
  const std::string middle = name.substr(front, name.size() - front - back);
  const std::size_t dash = middle.find('-');
  if (dash == std::string::npos || !Digits(middle.substr(0, dash)) ||
      !Digits(middle.substr(dash + 1))) {
    return std::nullopt;
  }
  return std::stoull(middle.substr(0, dash));
}

}  // namespace zuv::platform
