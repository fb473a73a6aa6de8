// COM names, the port map with its environment override and registry store,
// and the present-ports list over a fake /dev and /sys tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/registry/registry.h"
#include "platform/serial/port_map.h"
#include "platform/serial/registry_port_map.h"

namespace kelm::serial {
namespace {

namespace fs = std::filesystem;

// Sets KELM_SERIAL_PORTS for one test and restores it after.
class ScopedOverride {
 public:
  // The old value is copied before setenv, because the pointer from getenv may be overwritten once
  // the variable changes. A null value removes the variable for the test.
  explicit ScopedOverride(const char* value) {
    if (const char* old = std::getenv(kPortMapEnvironment)) saved_ = old;
    if (value)
      ::setenv(kPortMapEnvironment, value, 1);
    else
      ::unsetenv(kPortMapEnvironment);
  }
  // Puts the saved value back, or removes the variable if it was unset before.
  ~ScopedOverride() {
    if (saved_)
      ::setenv(kPortMapEnvironment, saved_->c_str(), 1);
    else
      ::unsetenv(kPortMapEnvironment);
  }

 private:
  std::optional<std::string> saved_;
};

TEST(ComName, Parses) {
  // Accepted: "COM" in any case, an optional "\\.\" prefix, and a number from 1 to 255 with no
  // leading zero and nothing after it. Everything else gives no number.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"COM1", 1},        {"com12", 12},   {"\\\\.\\COM3", 3},  {"Com255", 255}, {"COM0", {}},
      {"COM256", {}},     {"COM", {}},     {"COM01", {}},       {"COM1x", {}},   {"LPT1", {}},
      {"/dev/ttyS0", {}}, {"\\\\.\\", {}}, {"\\\\.\\LPT2", {}}, {"COM-1", {}},   {"", {}},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(parseComName(text), number) << text;
  // comName turns a valid number back into its name.
  EXPECT_EQ(comName(7), "COM7");
}

TEST(PortMapOverride, ParsesEntriesAndSkipsJunk) {
  // Entries are split on ';', and the first '=' splits the name from the device, so query text
  // keeps its own '=' and '&'. "junk" has no '=', COM0 is out of range, and empty entries hold
  // nothing, so all are dropped. "COM7=" is kept with an empty device.
  const auto map =
      parsePortMapOverride("COM3=/dev/pts/4;COM5=sim:echo?a=1&b=2;junk;COM0=/x;COM7=;;");
  const std::map<int, std::string> expected = {{3, "/dev/pts/4"}, {5, "sim:echo?a=1&b=2"}, {7, ""}};
  EXPECT_EQ(map, expected);
}

TEST(PortMap, ResolvesThroughStoreOverrideAndFallback) {
  MemoryPortMapStore store;
  ASSERT_EQ(store.store(3, "/dev/serial/by-id/usb-a"), Status::Ok);
  ASSERT_EQ(store.store(4, "/dev/ttyUSB1"), Status::Ok);
  // The store refuses numbers outside 1..255.
  EXPECT_EQ(store.store(0, "/dev/x"), Status::InvalidSetting);
  EXPECT_EQ(store.store(256, "/dev/x"), Status::InvalidSetting);

  {
    ScopedOverride none(nullptr);
    EXPECT_EQ(resolvePortName("COM3", store), "/dev/serial/by-id/usb-a");
    EXPECT_EQ(resolvePortName("\\\\.\\COM3", store), "/dev/serial/by-id/usb-a");
    // An unmapped number falls back to /dev/ttyS(n-1), so COM10 gives /dev/ttyS9. Names that are
    // not COM names, device paths and sim names alike, pass through unchanged.
    EXPECT_EQ(resolvePortName("COM10", store), "/dev/ttyS9");
    EXPECT_EQ(resolvePortName("/dev/ttyACM0", store), "/dev/ttyACM0");
    EXPECT_EQ(resolvePortName("sim:echo", store), "sim:echo");
  }
  {
    // The environment wins entry by entry; an empty entry hides a stored one.
    ScopedOverride env("COM3=/tmp/pty3;COM4=;COM9=sim:echo");
    EXPECT_EQ(resolvePortName("COM3", store), "/tmp/pty3");
    // COM4's empty override hides the stored /dev/ttyUSB1, so the fallback /dev/ttyS3 applies.
    EXPECT_EQ(resolvePortName("COM4", store), "/dev/ttyS3");
    EXPECT_EQ(resolvePortName("COM9", store), "sim:echo");
  }
  // Storing an empty device removes the entry, so COM3 falls back to /dev/ttyS2.
  ASSERT_EQ(store.store(3, ""), Status::Ok);
  ScopedOverride none(nullptr);
  EXPECT_EQ(resolvePortName("COM3", store), "/dev/ttyS2");
}

TEST(RegistryPortMap, StoresInTheUsersHiveOverMachineEntries) {
  registry::RegKey machine;
  ASSERT_EQ(machine.open(registry::Hive::LocalMachine, kPortMapKey, registry::Access::Full,
                         registry::OpenMode::Create),
            registry::Status::Success);
  ASSERT_EQ(machine.writeString("COM1", "/dev/ttyS0"), registry::Status::Success);
  ASSERT_EQ(machine.writeString("COM2", "/dev/ttyUSB0"), registry::Status::Success);
  // Value names that are not COM names are skipped by load.
  ASSERT_EQ(machine.writeString("NotAPort", "/dev/x"), registry::Status::Success);

  RegistryPortMapStore store;
  // The store writes to the current user's hive. load merges machine and user entries, and the
  // user's entry wins per number, as for COM2 here.
  ASSERT_EQ(store.store(2, "/dev/serial/by-id/usb-b"), Status::Ok);
  ASSERT_EQ(store.store(12, "sim:echo?delay=1"), Status::Ok);
  std::map<int, std::string> expected = {
      {1, "/dev/ttyS0"}, {2, "/dev/serial/by-id/usb-b"}, {12, "sim:echo?delay=1"}};
  EXPECT_EQ(store.load(), expected);
  EXPECT_EQ(store.store(300, "/dev/x"), Status::InvalidSetting);

  // A fresh store object reads the same: the map survives the process.
  ASSERT_EQ(store.store(12, ""), Status::Ok);
  ASSERT_EQ(store.store(40, ""), Status::Ok);  // removing what is not there is fine
  expected.erase(12);
  // load reads the registry each time, so a new object sees COM12 gone.
  EXPECT_EQ(RegistryPortMapStore().load(), expected);

  registry::RegKey user;
  ASSERT_EQ(user.open(registry::Hive::CurrentUser, kPortMapKey, registry::Access::Read),
            registry::Status::Success);
  EXPECT_EQ(user.readString("COM2"), "/dev/serial/by-id/usb-b");
  // Clean-up, so later runs start from an empty machine map. The user's COM2 is removed through
  // the store.
  ASSERT_EQ(machine.deleteValue("COM1"), registry::Status::Success);
  ASSERT_EQ(machine.deleteValue("COM2"), registry::Status::Success);
  ASSERT_EQ(store.store(2, ""), Status::Ok);
}

// A /dev and /sys in the test folder: ttyS0 and ttyS2 have UARTs, ttyS1
// has none; ttyUSB0 has a by-id link; ttyACM0 has none.
class FakeDevices : public ::testing::Test {
 protected:
  // The tree is rebuilt from nothing each time; leftovers of an earlier run are removed first.
  // Device nodes are plain empty files, and tty0 and null stand for nodes that must not be listed.
  void SetUp() override {
    const char* tmp = std::getenv("KELM_TEST_TMP");
    base = fs::path(tmp ? tmp : "/tmp") / "fake-devices";
    fs::remove_all(base);
    roots.dev = (base / "dev").string();
    roots.sys = (base / "sys").string();
    fs::create_directories(base / "dev/serial/by-id");
    for (const char* node : {"ttyS0", "ttyS1", "ttyS2", "ttyUSB0", "ttyACM0", "tty0", "null"})
      std::ofstream(base / "dev" / node) << "";
    fs::create_symlink("../../ttyUSB0", base / "dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
    // A by-id link to a node that does not exist; discovery must not list it.
    fs::create_symlink("../../ttyUSB5", base / "dev/serial/by-id/usb-gone-if00");
    for (auto [tty, type] : {std::pair{"ttyS0", "4"}, {"ttyS1", "0"}, {"ttyS2", "4"}}) {
      fs::create_directories(base / "sys/class/tty" / tty);
      std::ofstream(base / "sys/class/tty" / tty / "type") << type << "\n";
    }
  }
  std::string dev(const char* name) const { return (base / "dev" / name).string(); }

  fs::path base;
  DeviceRoots roots;
  MemoryPortMapStore store;
  // Clears KELM_SERIAL_PORTS for every test in this fixture, so the caller's environment cannot
  // change the results.
  ScopedOverride noOverride{nullptr};
};

TEST_F(FakeDevices, DiscoversUartsAndUsbAdaptersPreferringStableNames) {
  // ttyUSB0 appears only under its by-id name. ttyS1, the dangling link, tty0 and null are left
  // out. The expected list is in path order.
  const std::vector<std::string> expected = {dev("serial/by-id/usb-FTDI_FT232R-if00-port0"),
                                             dev("ttyACM0"), dev("ttyS0"), dev("ttyS2")};
  EXPECT_EQ(discoverSerialDevices(roots), expected);
}

TEST_F(FakeDevices, PresentPortsComeFromTheMapAndRealUarts) {
  ASSERT_EQ(store.store(3, dev("serial/by-id/usb-FTDI_FT232R-if00-port0")), Status::Ok);
  ASSERT_EQ(store.store(9, "sim:echo"), Status::Ok);
  ASSERT_EQ(store.store(10, dev("ttyUSB7")), Status::Ok);  // unplugged: not present

  const auto ports = presentPorts(store, roots);
  ASSERT_EQ(ports.size(), 3u);
  // An unmapped UART takes number index + 1, so ttyS0 is COM1.
  EXPECT_EQ(ports[0].name, "COM1");
  EXPECT_EQ(ports[0].device, dev("ttyS0"));
  EXPECT_FALSE(ports[0].mapped);
  // ttyS2 would be COM3, but the map gave COM3 to the USB adapter.
  EXPECT_EQ(ports[1].name, "COM3");
  EXPECT_EQ(ports[1].device, dev("serial/by-id/usb-FTDI_FT232R-if00-port0"));
  EXPECT_TRUE(ports[1].mapped);
  EXPECT_EQ(ports[2].name, "COM9");
  // A sim entry counts as present without any device node. COM10 is left out because its node does
  // not exist.
  EXPECT_EQ(ports[2].device, "sim:echo");

  // What the user could still map: the ACM modem and the shadowed UART.
  const std::vector<std::string> unmapped = {dev("ttyACM0"), dev("ttyS2")};
  EXPECT_EQ(unmappedDevices(store, roots), unmapped);
}

TEST_F(FakeDevices, PublishedListReadsBackFromTheRegistry) {
  ASSERT_EQ(store.store(4, "sim:echo"), Status::Ok);
  // Publishing writes each listed port as a value named by its device path, holding its COM name.
  ASSERT_EQ(publishSerialComm(presentPorts(store, roots)), Status::Ok);
  // Publishing again replaces the list rather than adding to it.
  ASSERT_EQ(store.store(4, ""), Status::Ok);
  ASSERT_EQ(publishSerialComm(presentPorts(store, roots)), Status::Ok);

  registry::RegKey key;
  ASSERT_EQ(key.open(registry::Hive::LocalMachine, kSerialCommKey, registry::Access::Read),
            registry::Status::Success);
  std::map<std::string, std::string> listed;
  // A value that is not a string shows as "?" and so fails the comparison.
  for (const auto& v : key.values()) listed[v.name] = v.value.asString().value_or("?");
  const std::map<std::string, std::string> expected = {{dev("ttyS0"), "COM1"},
                                                       {dev("ttyS2"), "COM3"}};
  // With the map now empty, ttyS2 is no longer shadowed and is listed as COM3. The key holds only
  // what the second publish wrote.
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace kelm::serial
