// kelm-ports over a fake device tree and a map in memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/registry/registry.h"
#include "platform/serial/registry_port_map.h"
#include "tools/kelm-ports/ports_command.h"

namespace kelm::tools {
namespace {

namespace fs = std::filesystem;

// Each test starts from a fresh fake tree and an empty in-memory map store. The port-map
// environment variable is cleared first, so only the store feeds the map. The tree holds a UART
// ttyS0 with a sysfs type file and a USB adapter ttyUSB0 that is reachable through a by-id link.
class PortsCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv(serial::kPortMapEnvironment);
    const char* tmp = std::getenv("KELM_TEST_TMP");
    base = fs::path(tmp ? tmp : "/tmp") / "ports-command";
    fs::remove_all(base);
    fs::create_directories(base / "dev/serial/by-id");
    fs::create_directories(base / "sys/class/tty/ttyS0");
    std::ofstream(base / "dev/ttyS0") << "";
    // The sysfs type file for ttyS0 is what the list output reports as a present port, COM1,
    // tagged "(serial port)".
    std::ofstream(base / "sys/class/tty/ttyS0/type") << "4\n";
    std::ofstream(base / "dev/ttyUSB0") << "";
    // The adapter is linked under serial/by-id but has no map entry, so it appears under "Not
    // mapped" until a test adds it.
    fs::create_symlink("../../ttyUSB0", base / "dev/serial/by-id/usb-FTDI-if00");
    context.roots = {(base / "dev").string(), (base / "sys").string()};
  }

  // Clears both streams first, so each assertion sees only the output of this one call.
  int run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    return runPortsCommand(args, context, out, err);
  }
  std::string dev(const char* name) const { return (base / "dev" / name).string(); }

  fs::path base;
  serial::MemoryPortMapStore store;
  // The context holds a reference to store, so store must be declared above it: members are
  // initialised in declaration order.
  PortsCommandContext context{store, {}};
  std::ostringstream out, err;
};

TEST_F(PortsCommand, ListShowsPresentMissingAndUnmapped) {
  // Mapping a device that does not exist still succeeds with a note on out. The entry then lists
  // under "Mapped, device missing".
  ASSERT_EQ(run({"set", "COM7", "/dev/ttyUSB9"}), 0);
  EXPECT_NE(out.str().find("does not exist"), std::string::npos);
  ASSERT_EQ(run({}), 0);
  EXPECT_EQ(out.str(), "Present ports:\n  COM1\t" + dev("ttyS0") +
                           "\t(serial port)\n"
                           "Mapped, device missing:\n  COM7\t/dev/ttyUSB9\n"
                           "Not mapped (kelm-ports add DEVICE):\n  " +
                           dev("serial/by-id/usb-FTDI-if00") + "\n");
}

TEST_F(PortsCommand, AddTakesTheLowestFreeNumberAndRemoveGivesItBack) {
  // COM1 is the UART, so the adapter gets COM2.
  ASSERT_EQ(run({"add", dev("serial/by-id/usb-FTDI-if00")}), 0);
  EXPECT_EQ(out.str(), "COM2\t" + dev("serial/by-id/usb-FTDI-if00") + "\n");
  EXPECT_EQ(store.load().at(2), dev("serial/by-id/usb-FTDI-if00"));
  // resolve accepts the device-namespace spelling \\.\COM2 as well as the bare name.
  ASSERT_EQ(run({"resolve", "\\\\.\\COM2"}), 0);
  EXPECT_EQ(out.str(), dev("serial/by-id/usb-FTDI-if00") + "\n");

  // The name is matched regardless of case. After removal, out reports COM2 with /dev/ttyS1
  // instead of the adapter, and the store holds no entry.
  ASSERT_EQ(run({"remove", "com2"}), 0);
  EXPECT_EQ(out.str(), "COM2\t/dev/ttyS1\n");
  EXPECT_TRUE(store.load().empty());
}

TEST_F(PortsCommand, MapMarksEnvironmentEntries) {
  ASSERT_EQ(run({"set", "COM3", "sim:echo?delay=2"}), 0);
  ::setenv(serial::kPortMapEnvironment, "COM4=/tmp/pty4", 1);
  ASSERT_EQ(run({"map"}), 0);
  ::unsetenv(serial::kPortMapEnvironment);
  EXPECT_EQ(out.str(), "COM3\tsim:echo?delay=2\nCOM4\t/tmp/pty4\t(from KELM_SERIAL_PORTS)\n");
}

TEST_F(PortsCommand, RefusesBadNamesAndDevices) {
  // Each case is a usage error that must exit 2, write to err and leave the store untouched: a
  // non-COM name, a relative device, an empty device, COM0, an unknown verb and a missing
  // argument.
  const std::vector<std::vector<std::string>> bad = {
      {"set", "LPT1", "/dev/ttyS0"},
      {"set", "COM3", "ttyS0"},
      {"set", "COM3", ""},
      {"remove", "COM0"},
      {"frobnicate"},
      {"set", "COM3"},
  };
  for (const auto& args : bad) {
    EXPECT_EQ(run(args), 2) << args[0];
    EXPECT_FALSE(err.str().empty());
  }
  EXPECT_TRUE(store.load().empty());
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_NE(out.str().find("Usage: kelm-ports"), std::string::npos);
}

TEST_F(PortsCommand, PublishWritesTheSerialCommList) {
  ASSERT_EQ(run({"set", "COM5", "sim:echo"}), 0);
  ASSERT_EQ(run({"publish"}), 0);
  // With publishToUserHive left false, publish writes to the LocalMachine SerialComm key, one
  // value per port: the device as the name and the COM name as the data.
  registry::RegKey key;
  ASSERT_EQ(key.open(registry::Hive::LocalMachine, serial::kSerialCommKey, registry::Access::Read),
            registry::Status::Success);
  EXPECT_EQ(key.readString(dev("ttyS0")), "COM1");
  EXPECT_EQ(key.readString("sim:echo"), "COM5");
}

}  // namespace
}  // namespace kelm::tools
