#pragma once
// In-process simulator devices. A port name "sim:<kind>?<options>" opens the
// simulator registered under <kind>: the program talks to it through an
// in-memory port on the system clock, exactly as it would to a device on a
// real line. The same simulator can be put on a pty for other programs
// (runSimulatorOnPty).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial/serial_port.h"
#include "platform/sysobj/clock.h"

namespace kelm::serial {

// What a simulator can do to its end of the line.
class SimLine {
 public:
  virtual ~SimLine() = default;
  // Sends bytes towards the program, the first starting at `at`. On an
  // in-memory line they follow back to back at the line's baud, and not
  // before earlier replies have arrived; a pty hands them over at `at`.
  virtual void send(std::span<const std::uint8_t> bytes, sysobj::Clock::TimePoint at) = 0;
  // Sends bytes each at its own time (garbage, gaps inside a reply).
  virtual void sendAt(std::uint8_t byte, sysobj::Clock::TimePoint at) = 0;
  virtual LineSettings line() const = 0;
  virtual const sysobj::Clock& clock() const = 0;
  // Pulls the plug: the program's port reports DeviceGone from now on
  // (a USB adapter removed). Nothing more reaches the device.
  virtual void disconnect() = 0;
};

// The device end of a line.
class SimDevice {
 public:
  virtual ~SimDevice() = default;
  // Bytes from the program; `wireEnd` is when the last one has fully arrived.
  virtual void onReceive(std::span<const std::uint8_t> bytes, sysobj::Clock::TimePoint wireEnd,
                         SimLine& line) = 0;
  // The in-memory line is ready, before the program has written anything:
  // a device that speaks first (a boot loader printing its prompt) keeps
  // `line`, which stays valid until the device is destroyed, and may send
  // on it from its own threads.
  virtual void onAttach(SimLine& /*line*/) {}
  // A modem line the program switched.
  virtual void onModemLine(ModemLine /*which*/, bool /*on*/, sysobj::Clock::TimePoint /*at*/,
                           SimLine& /*line*/) {}
  // A device that also acts by itself (another master on the line) is
  // called once when the line starts serving and then at each time it
  // returned; nothing: it does not want to be called again. Lines that
  // serve a pty honour it.
  virtual std::optional<sysobj::Clock::TimePoint> onTick(sysobj::Clock::TimePoint /*now*/,
                                                         SimLine& /*line*/) {
    return std::nullopt;
  }
};

// Makes a device from the options text after '?'; on bad options returns
// nullptr and says why in `error`.
using SimFactory =
    std::function<std::unique_ptr<SimDevice>(std::string_view options, std::string& error)>;

// Registers a kind; false when the kind is taken or empty.
bool registerSimulator(const std::string& kind, SimFactory factory);
bool unregisterSimulator(const std::string& kind);
std::vector<std::string> simulatorKinds();

// "sim:echo?delay=5" -> kind "echo", options "delay=5".
struct SimName {
  std::string kind;
  std::string options;
};
std::optional<SimName> parseSimName(std::string_view name);

// The parts of an options text between separators, for simulators taking
// their options apart: ("a=1&b=2", '&') -> "a=1", "b=2".
std::vector<std::string_view> splitSimFields(std::string_view text, char separator);

// One item of the options text: "key=value", or a bare "key".
struct SimOption {
  std::string_view item;
  std::string_view key;
  std::string_view value;  // empty for a bare key
  bool bare = false;
};
// The items of an options text split at any of `separators`; empty items
// are skipped.
std::vector<SimOption> splitSimOptions(std::string_view text, std::string_view separators = "&");

// Makes the device alone (for runSimulatorOnPty and tests).
std::unique_ptr<SimDevice> makeSimDevice(std::string_view name, std::string& error);

// Opens "sim:<kind>?<options>" as a port on the system clock, reporting
// `portName` (empty: the simulator name) as its name. NotFound for an unknown
// kind, InvalidSetting for options the simulator refuses, Busy while the same
// simulator name is open, as a device would be.
OpenResult openSimulator(std::string_view name, const std::string& portName = {});

}  // namespace kelm::serial
