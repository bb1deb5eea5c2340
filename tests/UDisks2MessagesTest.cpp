// The disk service's replies read into the object tree, from messages built here on a bus that
// is never connected to anything (one end of a socket pair).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/drives/SdBus.h"
#include "platform/drives/UDisks2Messages.h"
#include "platform/files/SystemError.h"

namespace zuv::platform::udisks2 {
namespace {

// What appends one value of a property; gives the sd-bus result.
using Append = std::function<int(sd_bus_message*)>;

// Property, Interface and Object nest the way the wire type a{oa{sa{sv}}} does: an object path
// holds interfaces, an interface holds properties, and a property is a name with one variant.
// ObjectsReply walks them from the outside in, so a test states its tree as nested braces and the
// signatures stay in one place.
struct Property {
  std::string name;
  // The variant's signature, such as "s" or "aay". ObjectsReply opens the variant with it, so
  // `append` has to write exactly one complete value of this type; anything else gives an error
  // there or when the variant is closed.
  const char* type;
  Append append;
};
struct Interface {
  std::string name;
  std::vector<Property> properties;
};
struct Object {
  std::string path;
  std::vector<Interface> interfaces;
};

// Gives each test a bus of its own and room for one message. Reply keeps the message in message_
// and hands out a borrowed pointer that lasts until TearDown, so Reply is to be called once for
// each SetUp.
class CannedMessages : public testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT leaves SetUp at once. gtest then skips the test's body but still runs
    // TearDown, which therefore has to cope with a bus that is only half made.
    ASSERT_NE(LoadSdBus(), nullptr);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_), 0);
    ASSERT_GE(sd_bus_new(&bus_), 0);
    // One descriptor serves for both input and output, as a socket carries both ways. The bus
    // closes it later, so only the other end is left for TearDown.
    ASSERT_GE(sd_bus_set_fd(bus_, sockets_[0], sockets_[0]), 0);
    // This only begins the handshake, which nobody answers. It is still needed, because sd-bus
    // refuses to create messages on a bus that was never started.
    ASSERT_GE(sd_bus_start(bus_), 0);
  }
  void TearDown() override {
    // The message holds a reference to its bus, so it goes first. Both sd-bus calls accept null,
    // which covers a SetUp that stopped early.
    sd_bus_message_unref(message_);
    sd_bus_close_unref(bus_);  // closes sockets_[0]
    if (sockets_[1] >= 0) ::close(sockets_[1]);
  }

  // A reply whose body `append` writes, sealed and ready to be read from its start.
  sd_bus_message* Reply(const Append& append) {
    // Reply returns a value, so gtest's ASSERT macros, which return nothing, can't be used here.
    // EXPECT notes the failure and carries on.
    EXPECT_GE(sd_bus_message_new(bus_, &message_, SD_BUS_MESSAGE_METHOD_RETURN), 0);
    EXPECT_GE(append(message_), 0);
    // Sealing ends the writing, and sd-bus reads only sealed messages. The 1 is the message's
    // serial number.
    EXPECT_GE(sd_bus_message_seal(message_, 1, 0), 0);
    // The 1 asks for the start of the whole message, not just of the container being read.
    EXPECT_GE(sd_bus_message_rewind(message_, 1), 0);
    return message_;
  }

  // GetManagedObjects' reply: a{oa{sa{sv}}}.
  sd_bus_message* ObjectsReply(const std::vector<Object>& objects) {
    return Reply([&](sd_bus_message* m) {
      // Each step runs only while `r` is not negative, so the first error survives to the return
      // and Reply reports it. After an error the loops still turn but write nothing.
      int r = sd_bus_message_open_container(m, 'a', "{oa{sa{sv}}}");
      for (const Object& object : objects) {
        // An array is opened with its element type, braces included, while a dictionary entry
        // ('e') is opened with its contents alone. That is why the same type appears here without
        // its outer braces.
        if (r >= 0) r = sd_bus_message_open_container(m, 'e', "oa{sa{sv}}");
        if (r >= 0) r = sd_bus_message_append_basic(m, 'o', object.path.c_str());
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
        for (const Interface& interface : object.interfaces) {
          if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sa{sv}");
          if (r >= 0) r = sd_bus_message_append_basic(m, 's', interface.name.c_str());
          if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
          for (const Property& property : interface.properties) {
            if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
            if (r >= 0) r = sd_bus_message_append_basic(m, 's', property.name.c_str());
            // For a property "Size" of type "t", the steps are: open the entry "sv", write the
            // name, open a variant "t", write the number. The two closes after that end the
            // variant and then the entry, innermost first.
            if (r >= 0) r = sd_bus_message_open_container(m, 'v', property.type);
            if (r >= 0) r = property.append(m);
            if (r >= 0) r = sd_bus_message_close_container(m);
            if (r >= 0) r = sd_bus_message_close_container(m);
          }
          // Closes the property array and then the interface's entry. An interface without
          // properties gets here too, and so is sent with an empty dictionary rather than left
          // out.
          if (r >= 0) r = sd_bus_message_close_container(m);
          if (r >= 0) r = sd_bus_message_close_container(m);
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
      }
      if (r >= 0) r = sd_bus_message_close_container(m);
      return r;
    });
  }

 private:
  // -1 marks an end that was never opened, so TearDown doesn't close a descriptor that isn't its
  // own.
  int sockets_[2] = {-1, -1};
  sd_bus* bus_ = nullptr;
  sd_bus_message* message_ = nullptr;
};

// Only the first character of `type` is used, which suits the one-letter text types s, o and g.
// The lambda keeps the pointers and not the characters, so pass string literals.
Append Text(const char* type, const char* text) {
  return [type, text](sd_bus_message* m) { return sd_bus_message_append_basic(m, *type, text); };
}

// Bytes as the service sends a path: with the NUL at its end.
Append Bytes(const std::string& bytes) {
  // The bytes are captured by value because the lambda in kVariants outlives the argument it was
  // made from. Their size is passed along, so a NUL inside them is sent like any other byte.
  return [bytes](sd_bus_message* m) {
    return sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
  };
}

// The last four members are the expected fields of the Value read. Those that a type doesn't fill
// are expected at their defaults, so a value landing in the wrong field fails too. `name` ends up
// in the test's name and must be made of letters and digits.
struct VariantCase {
  const char* name;
  const char* type;
  Append append;
  std::string text;
  std::vector<std::string> texts;
  std::uint64_t number;
  bool flag;
};

const VariantCase kVariants[] = {
    {"String", "s", Text("s", "HOLIDAY"), "HOLIDAY", {}, 0, false},
    {"ObjectPath",
     "o",
     Text("o", "/org/freedesktop/UDisks2/drives/Reader"),
     "/org/freedesktop/UDisks2/drives/Reader",
     {},
     0,
     false},
    {"Signature", "g", Text("g", "a{sv}"), "a{sv}", {}, 0, false},
    {"True",
     "b",
     [](sd_bus_message* m) { return sd_bus_message_append(m, "b", 1); },
     "",
     {},
     0,
     true},
    {"Unsigned64",
     "t",
     [](sd_bus_message* m) { return sd_bus_message_append(m, "t", UINT64_C(0x123456789a)); },
     "",
     {},
     0x123456789a,
     false},
    {"Signed64",
     "x",
     [](sd_bus_message* m) { return sd_bus_message_append(m, "x", INT64_C(5)); },
     "",
     {},
     5,
     false},
    {"Unsigned32",
     "u",
     [](sd_bus_message* m) { return sd_bus_message_append(m, "u", UINT32_C(4000000000)); },
     "",
     {},
     4000000000u,
     false},
    {"Signed32",
     "i",
     [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 7); },
     "",
     {},
     7,
     false},
    {"BytesUpToTheirNul", "ay", Bytes(std::string("/dev/sdb1\0", 10)), "/dev/sdb1", {}, 0, false},
    {"BytesWithoutANul", "ay", Bytes("/dev/sdb"), "/dev/sdb", {}, 0, false},
    {"ByteStrings",
     "aay",
     [](sd_bus_message* m) {
       // The outer array is opened by hand, since sd_bus_message_append_array writes only arrays
       // of fixed-size elements such as bytes.
       int r = sd_bus_message_open_container(m, 'a', "ay");
       for (const char* link : {"/dev/disk/by-label/HOLIDAY", "/dev/disk/by-id/usb-card"}) {
         // The extra byte takes in the literal's closing NUL. The expected texts lack it, so the
         // reader has to drop it from each string.
         if (r >= 0) r = sd_bus_message_append_array(m, 'y', link, std::string(link).size() + 1);
       }
       return r < 0 ? r : sd_bus_message_close_container(m);
     },
     "",
     {"/dev/disk/by-label/HOLIDAY", "/dev/disk/by-id/usb-card"},
     0,
     false},
    {"Strings",
     "as",
     [](sd_bus_message* m) { return sd_bus_message_append(m, "as", 2, "sd", "mmc"); },
     "",
     {"sd", "mmc"},
     0,
     false},
    {"NoStrings",
     "as",
     [](sd_bus_message* m) { return sd_bus_message_append(m, "as", 0); },
     "",
     {},
     0,
     false},
    {"ObjectPaths",
     "ao",
     [](sd_bus_message* m) { return sd_bus_message_append(m, "ao", 1, "/org/x"); },
     "",
     {"/org/x"},
     0,
     false},
    // Types a drive list doesn't need are passed over.
    {"ADouble",
     "d",
     [](sd_bus_message* m) { return sd_bus_message_append(m, "d", 1.5); },
     "",
     {},
     0,
     false},
    {"AStructure",
     "(ss)",
     [](sd_bus_message* m) { return sd_bus_message_append(m, "(ss)", "a", "b"); },
     "",
     {},
     0,
     false},
    {"ADictionary",
     "a{sv}",
     [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 1, "k", "s", "v"); },
     "",
     {},
     0,
     false},
};

// WithParamInterface is used instead of TestWithParam because CannedMessages already derives from
// testing::Test, and a second such base would be ambiguous.
class CannedVariants : public CannedMessages, public testing::WithParamInterface<VariantCase> {};

// Each value between two others, which are read as well: the reader stays in step.
TEST_P(CannedVariants, KeepWhatTheDriveListNeeds) {
  const VariantCase& c = GetParam();
  const std::vector<Object> objects = {{"/o",
                                        {{"i",
                                          {{"Before", "s", Text("s", "x")},
                                           {"P", c.type, c.append},
                                           {"After", "s", Text("s", "y")}}}}}};
  Result<Objects> read = ReadObjects(ObjectsReply(objects));
  ASSERT_TRUE(read) << read.Reason();
  const Properties& properties = read->at("/o").at("i");
  // A type that is passed over still leaves its name in the map. For ADouble, P is there with no
  // text, no texts, 0 and false.
  ASSERT_EQ(properties.size(), 3u);
  EXPECT_EQ(properties.at("Before").text, "x");
  EXPECT_EQ(properties.at("After").text, "y");
  const Value& value = properties.at("P");
  EXPECT_EQ(value.text, c.text);
  EXPECT_EQ(value.texts, c.texts);
  EXPECT_EQ(value.number, c.number);
  EXPECT_EQ(value.flag, c.flag);
}

INSTANTIATE_TEST_SUITE_P(Types, CannedVariants, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<VariantCase>& test) {
                           return std::string(test.param.name);
                         });

// Covers the uneven shapes of a tree: an object with two interfaces, an interface without
// properties and an object without interfaces. The empty ones must stay as entries and not vanish.
TEST_F(CannedMessages, ReadEveryObjectWithItsInterfaces) {
  const std::vector<Object> objects = {
      {"/org/freedesktop/UDisks2/block_devices/sdb",
       {{"org.freedesktop.UDisks2.Block",
         {{"Device", "ay", Bytes(std::string("/dev/sdb\0", 9))},
          {"Size", "t", [](sd_bus_message* m) { return sd_bus_message_append(m, "t", 256); }}}},
        {"org.freedesktop.UDisks2.PartitionTable", {}}}},
      {"/org/freedesktop/UDisks2/drives/Reader",
       {{"org.freedesktop.UDisks2.Drive", {{"ConnectionBus", "s", Text("s", "usb")}}}}},
      {"/org/freedesktop/UDisks2/Manager", {}}};
  Result<Objects> read = ReadObjects(ObjectsReply(objects));
  ASSERT_TRUE(read) << read.Reason();
  ASSERT_EQ(read->size(), 3u);
  const Interfaces& sdb = read->at("/org/freedesktop/UDisks2/block_devices/sdb");
  ASSERT_EQ(sdb.size(), 2u);
  // The message spells the interface's name in full while the lookup uses kBlock, so this also
  // checks that the two agree.
  EXPECT_EQ(Get(sdb, kBlock, "Device").text, "/dev/sdb");
  EXPECT_EQ(Get(sdb, kBlock, "Size").number, 256u);
  EXPECT_TRUE(sdb.at("org.freedesktop.UDisks2.PartitionTable").empty());
  EXPECT_EQ(Get(read->at("/org/freedesktop/UDisks2/drives/Reader"), kDrive, "ConnectionBus").text,
            "usb");
  EXPECT_TRUE(read->at("/org/freedesktop/UDisks2/Manager").empty());
}

// Here the array is present with nothing in it, which is a success. A reply with no body at all is
// a failure, as the next test shows.
TEST_F(CannedMessages, AnEmptyDictionaryIsNoObjects) {
  Result<Objects> read = ReadObjects(ObjectsReply({}));
  ASSERT_TRUE(read) << read.Reason();
  EXPECT_TRUE(read->empty());
}

// A reply of another shape fails with the system's reason; nothing of it is taken as a tree.
TEST_F(CannedMessages, AReplyOfAnotherShapeFails) {
  const Append shapes[] = {
      [](sd_bus_message*) { return 0; },  // no body
      [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "objects"); },
      [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 1, "k", "s", "v"); },
      [](sd_bus_message* m) {  // interfaces whose properties aren't variants
        return sd_bus_message_append(m, "a{oa{sa{ss}}}", 1, "/o", 1, "i", 1, "k", "v");
      },
  };
  for (const Append& shape : shapes) {
    // Puts the shape's index, 0 to 3, into the text of a failure.
    SCOPED_TRACE(&shape - shapes);
    // gtest calls SetUp once for the whole test, but each shape needs a fresh message. The last
    // one is left for gtest's own TearDown.
    TearDown();
    SetUp();
    Result<Objects> read = ReadObjects(Reply(shape));
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.Message().empty());
    EXPECT_FALSE(read.Reason().empty());
  }
}

// The service's refusals by the kinds callers decide on: by the error's name, and for its
// catch-all error by the kernel's words it passes on.
TEST(RefusalKind, NamesAndTheKernelsWordsGiveTheKind) {
  const std::string failed = "org.freedesktop.UDisks2.Error.Failed";
  // Busy is reached by two wordings, "target is busy" and the system's text for EBUSY. The latter
  // comes from ErrnoText, so the cases don't spell it out.
  const struct {
    std::string name;
    std::string message;
    ErrorKind kind;
  } cases[] = {
      {"org.freedesktop.UDisks2.Error.NotAuthorized", "", ErrorKind::Denied},
      {"org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", "", ErrorKind::Denied},
      {"org.freedesktop.UDisks2.Error.DeviceBusy", "", ErrorKind::Busy},
      {failed, "Error unmounting /dev/sdx1: target is busy", ErrorKind::Busy},
      {failed, "Error opening /dev/sdx: " + ErrnoText(EBUSY), ErrorKind::Busy},
      {failed, "Error opening /dev/sdx: " + ErrnoText(ENOMEDIUM), ErrorKind::NoMedium},
      {"org.freedesktop.DBus.Error.UnknownObject", "", ErrorKind::NoMedium},
      {"org.freedesktop.DBus.Error.UnknownMethod", "", ErrorKind::NoMedium},
      {failed, "Error opening /dev/sdx: " + ErrnoText(EIO), ErrorKind::Other},
      // Only the catch-all's words are read: another error's text decides nothing.
      {"org.freedesktop.UDisks2.Error.Cancelled", "target is busy", ErrorKind::Other},
      {"", "", ErrorKind::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RefusalKind(c.name, c.message), c.kind) << c.name << ": " << c.message;
  }
}

}  // namespace
}  // namespace zuv::platform::udisks2
