#pragma once
// COM port names on Linux. "COMn" and "\\.\COMn" resolve through a map that
// the user edits (COM3 -> /dev/serial/by-id/usb-..., COM7 -> sim:ux5?...);
// an unmapped COMn is /dev/ttyS(n-1). The environment variable
// KELM_SERIAL_PORTS ("COM3=/dev/pts/4;COM5=sim:echo") overrides the stored
// map entry by entry, for tests and the demo.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial/serial_port.h"

namespace kelm::serial {

inline constexpr const char* kPortMapEnvironment = "KELM_SERIAL_PORTS";
inline constexpr int kMaxComNumber = 255;

// Where the map is kept between runs.
class PortMapStore {
 public:
  virtual ~PortMapStore() = default;
  // COM number -> device; numbers outside 1..255 are ignored by users.
  virtual std::map<int, std::string> load() = 0;
  // Stores one entry; an empty device removes it.
  virtual Status store(int number, const std::string& device) = 0;
};

// A store that lives only as long as the object (tests, and programs when no
// persistent store is configured).
class MemoryPortMapStore final : public PortMapStore {
 public:
  std::map<int, std::string> load() override { return entries_; }
  Status store(int number, const std::string& device) override;

 private:
  std::map<int, std::string> entries_;
};

// The process-wide store that resolvePortName and openPort use. Programs set
// the persistent one at start; until then it is an empty memory store.
PortMapStore& portMapStore();
void setPortMapStore(std::unique_ptr<PortMapStore> store);

// "COM3", "com3", "\\.\COM3" -> 3; anything else (also COM0, COM256) -> nothing.
std::optional<int> parseComName(std::string_view name);
std::string comName(int number);

// Parses "COM3=/dev/x;COM5=sim:echo" (entries that do not parse are skipped).
std::map<int, std::string> parsePortMapOverride(std::string_view text);

// The effective map: the store's entries with the environment's on top.
std::map<int, std::string> effectivePortMap(PortMapStore& store);

// The device behind a port name: a COM name goes through the map or falls
// back to /dev/ttyS(n-1); any other name is returned unchanged.
std::string resolvePortName(std::string_view name, PortMapStore& store);
std::string resolvePortName(std::string_view name);

// A port as the present-ports list (HARDWARE\DEVICEMAP\SERIALCOMM) shows it.
struct PresentPort {
  int number = 0;
  std::string name;     // "COM3"
  std::string device;   // what it opens
  bool mapped = false;  // from the map, rather than a UART found on its own
};

// Where discovery looks; tests point it at a fake tree.
struct DeviceRoots {
  std::string dev = "/dev";
  std::string sys = "/sys";
};

// Serial devices that exist: /dev/serial/by-id links, ttyUSB*, ttyACM*, and
// ttyS* that have a real UART behind them (sysfs type not 0). Sorted.
std::vector<std::string> discoverSerialDevices(const DeviceRoots& roots = {});

// The present ports: mapped entries whose device exists (simulators always
// do), then real ttyS UARTs as COM(n+1) where that number is not mapped.
// Sorted by number.
std::vector<PresentPort> presentPorts(PortMapStore& store, const DeviceRoots& roots = {});

// Discovered devices no map entry points at (a freshly plugged adapter).
std::vector<std::string> unmappedDevices(PortMapStore& store, const DeviceRoots& roots = {});

}  // namespace kelm::serial
