/*
 * Turns the start dialog's typed fields and port names into numbers, lists the serial ports, and
 * remembers the chosen connection in the registry. The helper decimal() does the parsing for both
 * port numbers and addresses, and it accepts the text only when all of it is a decimal number
 * within a bound. Settings are read from and written to kSettingsKey; both functions open that key
 * without creating it. makeLinkOpener turns the settings into a LinkOpener, and each call of that
 * opener builds a fresh, unconnected access object.
 */
#include "cfgstudio/ui/start/connection_settings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "cfgstudio/ui/tree/name_order.h"
#include "platform/registry/registry.h"
#include "platform/serial/registry_port_map.h"
#include "servicelink/serial_access.h"
#include "servicelink/tcp_access.h"

namespace kelm::cfgstudio::ui {
namespace {

// The stored port name is read into ten bytes with its terminating zero.
constexpr std::size_t kStoredPortNameMax = 9;

// Accepts only text that is entirely a decimal number from 0 to max. "12" gives 12, while "12a",
// "" and "-1" give nothing. A number too large for int makes from_chars report an error, so it
// also gives nothing.
std::optional<int> decimal(std::string_view text, int max) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 0 || value > max) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int> portNumberFromName(std::string_view name) {
  // Names of three characters or fewer have no number. The prefix itself is never checked, so
  // "XYZ7" gives 7 just as "COM7" does. "COM0" gives nothing, because zero is refused.
  if (name.size() <= 3) return std::nullopt;
  const std::optional<int> n = decimal(name.substr(3), 65535);
  if (!n || *n == 0) return std::nullopt;
  return n;
}

std::optional<std::uint32_t> addressFromFields(const std::array<std::string, 4>& fields) {
  // Each field is shifted in from the right, so the first field ends up in the highest byte:
  // "192", "168", "1", "100" gives 0xC0A80164.
  std::uint32_t ip = 0;
  for (const std::string& field : fields) {
    const std::optional<int> byte = decimal(field, 255);
    if (!byte) return std::nullopt;
    ip = (ip << 8) | static_cast<std::uint32_t>(*byte);
  }
  return ip;
}

// The reverse of addressFromFields: 0xC0A80164 yields "192", "168", "1", "100".
std::array<std::string, 4> fieldsFromAddress(std::uint32_t ip) {
  return {std::to_string(ip >> 24), std::to_string((ip >> 16) & 0xFF),
          std::to_string((ip >> 8) & 0xFF), std::to_string(ip & 0xFF)};
}

// When the registry key cannot be opened, the list holds only the ports found present. Names
// already listed are not added twice. stable_sort keeps names that compare equal in the order they
// were added.
std::vector<std::string> listedSerialPorts() {
  std::vector<std::string> ports;
  registry::RegKey key;
  if (key.open(registry::Hive::LocalMachine, serial::kSerialCommKey, registry::Access::Read) ==
      registry::Status::Success) {
    for (const auto& value : key.values()) {
      const std::optional<std::string> name = value.value.asString();
      if (name && !name->empty()) ports.push_back(*name);
    }
  }
  // The ports this machine has now, also when nobody published the list.
  for (const serial::PresentPort& port : serial::presentPorts(serial::portMapStore())) {
    if (std::find(ports.begin(), ports.end(), port.name) == ports.end()) ports.push_back(port.name);
  }
  std::stable_sort(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
    return compareIgnoringLatinCase(a, b) < 0;
  });
  return ports;
}

std::optional<ConnectionSettings> loadConnectionSettings() {
  registry::RegKey key;
  if (key.open(registry::Hive::LocalMachine, kSettingsKey, registry::Access::Read) !=
      registry::Status::Success) {
    return std::nullopt;
  }
  ConnectionSettings s;
  // Any nonzero "type" means serial. Missing values fall back to TCP, address 0 and an empty port
  // name. The port name is cut to the length its stored form can hold.
  s.kind = key.readDword("type").value_or(0) != 0 ? servicelink::LinkKind::Serial
                                                  : servicelink::LinkKind::Tcp;
  s.ip = key.readDword("ip").value_or(0);
  s.portName = key.readString("COM").value_or("").substr(0, kStoredPortNameMax);
  return s;
}

bool storeConnectionSettings(const ConnectionSettings& s) {
  registry::RegKey key;
  if (key.open(registry::Hive::LocalMachine, kSettingsKey, registry::Access::Full) !=
      registry::Status::Success) {
    return false;
  }
  const bool serial = s.kind == servicelink::LinkKind::Serial;
  // The && stops at the first failed write, so when writing "type" fails, "ip" and "COM" are left
  // untouched.
  return key.writeDword("type", serial ? 1 : 0) == registry::Status::Success &&
         key.writeDword("ip", s.ip) == registry::Status::Success &&
         key.writeString("COM", s.portName.substr(0, kStoredPortNameMax)) ==
             registry::Status::Success;
}

LinkOpener makeLinkOpener(const ConnectionSettings& settings, std::uint16_t tcpPort) {
  if (settings.kind == servicelink::LinkKind::Serial) {
    // A name without a usable number becomes port 0. The lambda captures only the number, so later
    // changes to settings do not reach links opened with it.
    const int number = portNumberFromName(settings.portName).value_or(0);
    return [number] {
      return ControllerLink{
          std::make_unique<servicelink::SerialAccess>(number, servicelink::kCfgStudioTimeouts),
          servicelink::LinkKind::Serial};
    };
  }
  // Settings keep the address in host order, with the first field in the highest byte. It is
  // converted to network order once here, when the opener is built, not on each call.
  const std::uint32_t address = htonl(settings.ip);
  return [address, tcpPort] {
    return ControllerLink{std::make_unique<servicelink::TCPAccess>(address, tcpPort),
                          servicelink::LinkKind::Tcp};
  };
}

}  // namespace kelm::cfgstudio::ui
