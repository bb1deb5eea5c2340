// A private system bus with a fake UDisks2 service on it (dbusmock and tests/fake_udisks2.py),
// for the drive service's tests. Everything lives in the test's temporary folder; the daemons
// are stopped when the fixture goes. The process's DBUS_SYSTEM_BUS_ADDRESS points at the private
// bus meanwhile, so nothing reaches the machine's own bus.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

extern char** environ;

namespace zuv::test {

class FakeUDisks {
 public:
  // With `service` false only the bus is started, with nothing on it. `maxMatchRules` limits
  // the match rules the bus grants each connection (0: the bus's default).
  explicit FakeUDisks(const TempDir& dir, bool service = true, int maxMatchRules = 0)
      : dir_(dir), address_("unix:path=" + (dir / "system_bus_socket")) {
    const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (old) oldAddress_ = old;
    hadAddress_ = old != nullptr;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    if (!std::filesystem::exists("/usr/bin/dbus-daemon")) {
      why_ = "dbus-daemon is not installed";
      return;
    }
    std::ofstream(dir / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>"
        << address_
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy>"
        << (maxMatchRules > 0 ? "<limit name=\"max_match_rules_per_connection\">" +
                                    std::to_string(maxMatchRules) + "</limit>"
                              : "")
        << "</busconfig>\n";
    bus_ = Spawn(
        {"/usr/bin/dbus-daemon", "--nofork", "--nosyslog", "--config-file=" + (dir / "bus.conf")},
        dir / "bus.out");
    for (int i = 0; i < 200 && !std::filesystem::exists(dir / "system_bus_socket"); ++i) {
      ::usleep(25000);
    }
    if (bus_ <= 0 || !std::filesystem::exists(dir / "system_bus_socket")) {
      why_ = "dbus-daemon did not start";
      return;
    }
    if (sd_bus_new(&control_) < 0 || sd_bus_set_address(control_, address_.c_str()) < 0 ||
        sd_bus_set_bus_client(control_, 1) < 0 || sd_bus_start(control_) < 0) {
      why_ = "could not connect to the private bus";
      return;
    }
    if (!service) return;
    if (std::system("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0) {
      why_ = "python3-dbusmock is not installed";
      return;
    }
    mock_ = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", FAKE_UDISKS_TEMPLATE, "-p",
                   "{\"log\": \"" + LogPath() + "\"}"},
                  dir / "mock.out");
    for (int i = 0; i < 400 && !Answers(); ++i) ::usleep(25000);
    if (!Answers()) why_ = "the fake UDisks2 service did not start";
  }
  ~FakeUDisks() {
    if (control_) sd_bus_flush_close_unref(control_);
    StopService();
    Stop(bus_);
    if (hadAddress_) {
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", oldAddress_.c_str(), 1);
    } else {
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }
  FakeUDisks(const FakeUDisks&) = delete;
  FakeUDisks& operator=(const FakeUDisks&) = delete;

  const std::string& WhyUnavailable() const { return why_; }
  // The service leaves the bus; the bus stays.
  void StopService() {
    Stop(mock_);
    mock_ = -1;
  }
  // The bus dies, and every connection to it, without a word to its clients.
  void KillBus() {
    Stop(bus_, SIGKILL);
    bus_ = -1;
  }
  const std::string& Address() const { return address_; }
  sd_bus* Control() const { return control_; }
  // What the service was asked, a line each: "Unmount /org/.../sdx1 asks".
  std::string LogPath() const { return dir_ / "udisks.log"; }
  std::string Log() const {
    const Bytes bytes = ReadAll(LogPath());
    return std::string(bytes.begin(), bytes.end());
  }

  // `description`: {"path": "block_devices/sdx1", "interfaces": {"Block": {...}}, "file": ...}.
  bool Add(const std::string& description) { return Call("Add", "s", description.c_str()); }
  bool Remove(const std::string& path) { return Call("Remove", "s", path.c_str()); }
  bool Fail(const std::string& method, const std::string& error,
            const std::string& message = "refused by the test") {
    return Call("Fail", "sss", method.c_str(), error.c_str(), message.c_str());
  }

  // How often the service's object manager was asked `method` (such as "GetManagedObjects")
  // since the last ClearCalls; -1 when it can't tell.
  int Calls(const std::string& method) const {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(control_, "org.freedesktop.UDisks2", "/org/freedesktop/UDisks2",
                               "org.freedesktop.DBus.Mock", "GetMethodCalls", &error, &reply, "s",
                               method.c_str());
    int calls = 0;
    if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "(tav)");
    while (r >= 0 && (r = sd_bus_message_skip(reply, "(tav)")) > 0) ++calls;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r < 0 ? -1 : calls;
  }
  bool ClearCalls() { return Call("ClearCalls", ""); }
  // From now on the service's object manager refuses to list its objects.
  bool RefuseListing() {
    return Call("AddMethod", "sssss", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", "",
                "a{oa{sa{sv}}}",
                "raise dbus.exceptions.DBusException('refused by the test', "
                "name='org.freedesktop.DBus.Error.Failed')");
  }

  // Starts `args` with its output in the file `output`; -1 when it can't.
  static pid_t Spawn(const std::vector<std::string>& args, const std::string& output) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int r = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return r == 0 ? pid : -1;
  }
  static void Stop(pid_t pid, int signal = SIGTERM) {
    if (pid <= 0) return;
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }

  // Whether `name` has an owner on the bus.
  bool Owned(const char* name) const {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r =
        sd_bus_call_method(control_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", name);
    int has = 0;
    if (r >= 0) sd_bus_message_read(reply, "b", &has);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return has != 0;
  }

 private:
  bool Answers() const { return Owned("org.freedesktop.UDisks2"); }

  template <typename... Args>
  bool Call(const char* method, const char* types, Args... args) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r =
        sd_bus_call_method(control_, "org.freedesktop.UDisks2", "/org/freedesktop/UDisks2",
                           "org.freedesktop.DBus.Mock", method, &error, nullptr, types, args...);
    sd_bus_error_free(&error);
    return r >= 0;
  }

  const TempDir& dir_;
  std::string address_;
  std::string oldAddress_;
  bool hadAddress_ = false;
  std::string why_;
  pid_t bus_ = -1;
  pid_t mock_ = -1;
  sd_bus* control_ = nullptr;
};

// A loop device over a file, for a fake service that hands out a real block device; detached
// when it goes. Needs root.
class LoopFile {
 public:
  explicit LoopFile(const std::string& file) {
    if (::geteuid() != 0) {
      why_ = "loop devices need root";
      return;
    }
    if (FILE* pipe = ::popen(("losetup -f --show '" + file + "' 2>/dev/null").c_str(), "r")) {
      char line[256] = {};
      if (std::fgets(line, sizeof line, pipe))
        device_ = std::string(line, std::strcspn(line, "\n"));
      ::pclose(pipe);
    }
    struct stat st {};
    if (device_.empty() || ::stat(device_.c_str(), &st) != 0) {
      why_ = "losetup could not attach a loop device";
      return;
    }
    number_ = st.st_rdev;
  }
  ~LoopFile() {
    if (!device_.empty()) (void)!std::system(("losetup -d " + device_).c_str());
  }
  LoopFile(const LoopFile&) = delete;
  LoopFile& operator=(const LoopFile&) = delete;

  const std::string& WhyUnavailable() const { return why_; }
  const std::string& Device() const { return device_; }
  // As the service's DeviceNumber property: "\"DeviceNumber\": N".
  std::string Number() const { return "\"DeviceNumber\": " + std::to_string(number_); }

 private:
  std::string device_;
  std::uint64_t number_ = 0;
  std::string why_;
};

// The objects the tests add, as FakeUDisks::Add takes them.
inline constexpr const char* kDrives = "/org/freedesktop/UDisks2/drives/";
inline constexpr const char* kBlocks = "/org/freedesktop/UDisks2/block_devices/";

inline std::string Drive(const std::string& name, const std::string& properties) {
  return R"({"path": "drives/)" + name + R"(", "interfaces": {"Drive": {)" + properties + "}}}";
}

// A block device of `drive` ("" for none): `block` adds Block properties, `more` other
// interfaces; its opens hand out a descriptor of `file`.
inline std::string Block(const std::string& name, const std::string& drive, std::uint64_t size,
                         const std::string& block = "", const std::string& more = "",
                         const std::string& file = "") {
  return R"({"path": "block_devices/)" + name + R"(", "interfaces": {"Block": {"Device": "/dev/)" +
         name + R"(", "Size": )" + std::to_string(size) + R"(, "Drive": ")" +
         (drive.empty() ? "/" : kDrives + drive) + "\"" + (block.empty() ? "" : ", " + block) +
         "}" + (more.empty() ? "" : ", " + more) + "}" +
         (file.empty() ? "" : R"(, "file": ")" + file + "\"") + "}";
}

inline std::string PartitionOf(const std::string& disk) {
  return std::string(R"("Partition": {"Number": 1, "Table": ")") + kBlocks + disk + "\"}";
}

}  // namespace zuv::test
