/*
 * Keeps each named value as binary data under one registry key, opened in the constructor, shared
 * by reads and writes, and closed in the destructor.
 */
#include <windows.h>

#include <cstddef>
#include <vector>

#include "ui/WindowSettings.h"

namespace vcl {

namespace {

constexpr const char* kKey = "Software\\ZUVImage\\Window";

// The values of HKEY_CURRENT_USER\Software\ZUVImage\Window, each kept as its bytes.
class RegistrySettings : public WindowSettings {
 public:
  RegistrySettings() {
    // Opens the key if it exists and creates it otherwise; on failure the null handle makes reads
    // give nothing and writes do nothing.
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        nullptr, &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
    }
  }
  ~RegistrySettings() override {
    if (key_) RegCloseKey(key_);
  }
  // A copy would close the same handle twice.
  RegistrySettings(const RegistrySettings&) = delete;
  RegistrySettings& operator=(const RegistrySettings&) = delete;

  std::optional<std::string> Value(const std::string& name) const override {
    if (!key_) return {};
    DWORD size = 0;
    // With no buffer, this call only reports the size in bytes.
    if (RegQueryValueExA(key_, name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
      return {};
    }
    std::vector<BYTE> bytes(size);
    // Here `size` goes in as the room available and comes out as the bytes copied; a value that
    // has grown since the first call fails and reads as nothing.
    if (RegQueryValueExA(key_, name.c_str(), nullptr, nullptr, bytes.data(), &size) !=
        ERROR_SUCCESS) {
      return {};
    }
    return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
  }
  void SetValue(const std::string& name, const std::string& bytes) override {
    if (!key_) return;
    RegSetValueExA(key_, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                   static_cast<DWORD>(bytes.size()));
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

std::unique_ptr<WindowSettings> UserSettings() {
  return std::make_unique<RegistrySettings>();
}

}  // namespace vcl
