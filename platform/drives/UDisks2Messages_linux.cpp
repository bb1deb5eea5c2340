/*
 * Walks a reply with sd-bus's read position and copies what it finds into the object tree, and
 * sorts the service's errors into kinds. The readers nest as the data does, from objects through
 * interfaces and properties to variants, and share that one position: each must consume its whole
 * value and leave the containers it entered. A negative sd-bus result passes up unchanged until
 * ReadObjects makes a failure of it.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/drives/SdBus.h"
#include "platform/drives/UDisks2Messages.h"
#include "platform/files/SystemError.h"

namespace zuv::platform::udisks2 {

namespace {

// Stops at the first NUL or after `size` bytes: the 9 bytes of "/dev/sdb" with its NUL give 8
// characters, and an array without a NUL isn't overrun.
std::string ByteString(const void* data, std::size_t size) {
  const char* text = static_cast<const char*>(data);
  return std::string(text, strnlen(text, size));
}

int ReadByteStrings(sd_bus_message* m, std::vector<std::string>& out) {
  int r = Sd().message_enter_container(m, 'a', "ay");
  if (r < 0) return r;
  // Zero means more elements, a positive result the end of the array, a negative one an error.
  while ((r = Sd().message_at_end(m, 0)) == 0) {
    const void* data = nullptr;
    std::size_t size = 0;
    if ((r = Sd().message_read_array(m, 'y', &data, &size)) < 0) return r;
    out.push_back(ByteString(data, size));
  }
  if (r < 0) return r;
  return Sd().message_exit_container(m);
}

// Reads a variant into `value`, keeping the types a drive list needs and passing over others.
int ReadVariant(sd_bus_message* m, Value& value) {
  const char* contents = nullptr;
  int r = Sd().message_peek_type(m, nullptr, &contents);
  if (r < 0) return r;
  if ((r = Sd().message_enter_container(m, 'v', contents)) < 0) return r;
  const std::string type = contents;
  if (type == "s" || type == "o" || type == "g") {
    const char* text = nullptr;
    r = Sd().message_read_basic(m, type[0], &text);
    if (r >= 0) value.text = text;
  } else if (type == "b") {
    // sd-bus stores a 'b' as an int, so a bool here would be overrun.
    int flag = 0;
    r = Sd().message_read_basic(m, 'b', &flag);
    value.flag = flag != 0;
  } else if (type == "t" || type == "x") {
    std::uint64_t number = 0;
    r = Sd().message_read_basic(m, type[0], &number);
    value.number = number;
  } else if (type == "u" || type == "i") {
    // An 'i' shares the unsigned variable and is not sign-extended: -1 is kept as 4294967295.
    std::uint32_t number = 0;
    r = Sd().message_read_basic(m, type[0], &number);
    value.number = number;
  } else if (type == "ay") {
    const void* data = nullptr;
    std::size_t size = 0;
    r = Sd().message_read_array(m, 'y', &data, &size);
    if (r >= 0) value.text = ByteString(data, size);
  } else if (type == "aay") {
    r = ReadByteStrings(m, value.texts);
  } else if (type == "as" || type == "ao") {
    char** texts = nullptr;
    r = Sd().message_read_strv(m, &texts);
    // sd-bus hands over both the strings and the array holding them, so each string is freed once
    // copied and the array last. The array may be null, as for an empty list.
    for (char** text = texts; text && *text; ++text) {
      value.texts.push_back(*text);
      std::free(*text);
    }
    std::free(texts);
  } else {
    // The unread value must still be passed over, since leaving a container before its end fails.
    r = Sd().message_skip(m, contents);
  }
  if (r < 0) return r;
  return Sd().message_exit_container(m);
}

// A dictionary a{`entry`}: each entry's key, of type `keyType` ('s' or 'o'), then its value,
// which `readValue(key)` reads. Gives the first negative sd-bus result, or a non-negative one.
template <class ReadValue>
int ReadDictionary(sd_bus_message* m, char keyType, const char* entry, ReadValue readValue) {
  const std::string array = std::string("{") + entry + "}";
  int r = Sd().message_enter_container(m, 'a', array.c_str());
  if (r < 0) return r;
  // Gives 0 at the end of the array, which ends the loop without an error.
  while ((r = Sd().message_enter_container(m, 'e', entry)) > 0) {
    const char* key = nullptr;
    if ((r = Sd().message_read_basic(m, keyType, &key)) < 0) return r;
    if ((r = readValue(key)) < 0) return r;
    if ((r = Sd().message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return Sd().message_exit_container(m);
}

// a{sa{sv}}: an object's interfaces with their properties.
int ReadInterfaces(sd_bus_message* m, Interfaces& interfaces) {
  return ReadDictionary(m, 's', "sa{sv}", [&](const char* interface) {
    // Indexing creates the entry even when no property follows, so Has still finds an interface
    // that has none.
    Properties& properties = interfaces[interface];
    return ReadDictionary(m, 's', "sv",
                          [&](const char* name) { return ReadVariant(m, properties[name]); });
  });
}

}  // namespace

Result<Objects> ReadObjects(sd_bus_message* message) {
  Objects objects;
  const int r = ReadDictionary(message, 'o', "oa{sa{sv}}", [&](const char* path) {
    return ReadInterfaces(message, objects[path]);
  });
  if (r < 0) return ErrnoFailure(-r);
  return objects;
}

ErrorKind RefusalKind(const std::string& name, const std::string& message) {
  const auto mentions = [&message](const std::string& words) {
    return message.find(words) != std::string::npos;
  };
  // Text is searched only under this name; a text that fits both kinds counts as Busy, which is
  // tested first.
  const bool failed = name == "org.freedesktop.UDisks2.Error.Failed";
  if (name.rfind("org.freedesktop.UDisks2.Error.NotAuthorized", 0) == 0) return ErrorKind::Denied;
  if (name == "org.freedesktop.UDisks2.Error.DeviceBusy" ||
      (failed && (mentions("target is busy") || mentions(ErrnoText(EBUSY))))) {
    return ErrorKind::Busy;
  }
  // UnknownMethod belongs here because OpenForWrite retries with OpenForRestore when OpenDevice
  // fails as NoMedium.
  if (name == "org.freedesktop.DBus.Error.UnknownObject" ||
      name == "org.freedesktop.DBus.Error.UnknownMethod" ||
      (failed && mentions(ErrnoText(ENOMEDIUM)))) {
    return ErrorKind::NoMedium;
  }
  return ErrorKind::Other;
}

}  // namespace zuv::platform::udisks2
