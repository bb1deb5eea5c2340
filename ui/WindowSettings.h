// Where the window keeps what it remembers between runs: a few named values in the user's
// configuration (QSettings in the user's configuration folder; the registry under
// HKEY_CURRENT_USER\Software\ZUVImage on Windows). Tests give the window a fake.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace vcl {

class WindowSettings {
 public:
  virtual ~WindowSettings() = default;
  // The bytes kept under `name`; nothing where none are.
  virtual std::optional<std::string> Value(const std::string& name) const = 0;
  // Keeps `bytes` under `name`, in place of what was kept there. A value that can't be kept is
  // lost without a word: the window goes on without it.
  virtual void SetValue(const std::string& name, const std::string& bytes) = 0;
};

// The user's own settings of the window.
std::unique_ptr<WindowSettings> UserSettings();

}  // namespace vcl
