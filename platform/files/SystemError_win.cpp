#include <windows.h>

#include <cstdio>

#include "platform/files/SystemError.h"

namespace zuv::platform {

namespace {

// The system's text for `code`, without its line end; empty where it has none.
std::string SystemText(DWORD code) {
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text, nullptr);
  std::string result(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

}  // namespace

std::string LastErrorText() {
  return SystemText(GetLastError());
}

std::string ErrorCodeText(unsigned long code) {
  std::string text = SystemText(code);
  if (text.empty()) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "error 0x%08lX", code);
    text = hex;
  }
  return text;
}

}  // namespace zuv::platform
