/*
 * Keeps each named value as a byte array in the user's QSettings store, which one object holds
 * open for its whole life.
 */
#include <QSettings>

#include "ui/WindowSettings.h"

namespace vcl {

namespace {

class QtSettings : public WindowSettings {
 public:
  std::optional<std::string> Value(const std::string& name) const override {
    const QVariant value = settings_.value(QString::fromStdString(name));
    // A name never stored gives an invalid QVariant, so a value kept as empty bytes still comes
    // back as an empty string.
    if (!value.isValid()) return {};
    return value.toByteArray().toStdString();
  }
  void SetValue(const std::string& name, const std::string& bytes) override {
    settings_.setValue(QString::fromStdString(name),
                       QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // Writes the change out now instead of leaving it to the event loop or the destructor.
    settings_.sync();
  }

 private:
  // ~/.config/ZUVImage/ZUVImage.conf, or under $XDG_CONFIG_HOME.
  mutable QSettings settings_{QSettings::NativeFormat, QSettings::UserScope, "ZUVImage",
                              "ZUVImage"};
};

}  // namespace

std::unique_ptr<WindowSettings> UserSettings() {
  return std::make_unique<QtSettings>();
}

}  // namespace vcl
