#pragma once
// The connection the user chooses in the start dialog: TCP/IP to an
// address on the service port, or a serial port by its "COMn" name. The
// choice is remembered under HKEY_LOCAL_MACHINE\SOFTWARE\KELM\CfgStudio when
// that key exists (it is never created).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfgstudio/ui/link_opener.h"

namespace kelm::cfgstudio::ui {

inline constexpr std::string_view kSettingsKey = "SOFTWARE\\KELM\\CfgStudio";

struct ConnectionSettings {
  servicelink::LinkKind kind = servicelink::LinkKind::Tcp;
  std::uint32_t ip = 0;  // first address field in the highest byte
  std::string portName;  // as the port list shows it, "COM1"
};

// The number of a port name: everything after its first three characters,
// read as a decimal number ("COM12" gives 12). Nothing when that is no
// positive number.
std::optional<int> portNumberFromName(std::string_view name);

// The four address fields as typed; nothing when one is empty or above 255.
std::optional<std::uint32_t> addressFromFields(const std::array<std::string, 4>& fields);
std::array<std::string, 4> fieldsFromAddress(std::uint32_t ip);

// The serial ports the machine lists (the data of the string values under
// HARDWARE\DEVICEMAP\SERIALCOMM, empty ones left out) and the ports the
// port map finds present, sorted without regard to case ("COM10" before
// "COM2").
std::vector<std::string> listedSerialPorts();

// The remembered choice, or nothing when the key does not exist.
std::optional<ConnectionSettings> loadConnectionSettings();
// Remembers the choice when the key exists and can be written; false
// otherwise (nothing is said to the user).
bool storeConnectionSettings(const ConnectionSettings& settings);

// Opens links for `settings`: the serial port at 115200 baud 8N1 with the
// configurator's time-outs, or TCP to the address on `tcpPort`.
LinkOpener makeLinkOpener(const ConnectionSettings& settings, std::uint16_t tcpPort);

}  // namespace kelm::cfgstudio::ui
