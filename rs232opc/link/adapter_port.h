#pragma once
// The port the UX-4 adapter sits on: choosing one of its eight channels by
// pulsing RTS and DTR, switching the port to the channel's mode, and the
// timed exchanges every family's protocol is built from. All waits go
// through the clock in 10 ms steps and end early when the owner cancels.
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

namespace kelm::rs232 {

using Millis = std::chrono::milliseconds;

// "%s: Ошибка Win32 (%u)!" with the step's label and the system error.
std::string win32FailureText(std::string_view label, unsigned error);

inline constexpr const char* kOpenPortLabel = "Не могу открыть порт - OpenPort error";

// What the port tells its owner about.
struct LinkReports {
  // A system call failed in a step with this label.
  std::function<void(std::string_view label, unsigned error)> failure;
  // The device has no modem lines (a pty): channels cannot be switched.
  // Told once per port.
  std::function<void()> noSwitching;
};

// The most bytes an exchange holds.
inline constexpr std::size_t kReceiveLimit = 200;

class AdapterPort {
 public:
  AdapterPort(std::unique_ptr<serial::SerialPort> port, sysobj::Clock& clock, LinkReports reports,
              std::function<bool()> cancelled = {});

  // Opens "COMn" (through `open`) and sets the opening mode; nothing (after
  // a report) when either fails.
  using Opener = std::function<serial::OpenResult(const std::string& name)>;
  static std::unique_ptr<AdapterPort> open(int portNumber, const Opener& open, sysobj::Clock& clock,
                                           LinkReports reports,
                                           std::function<bool()> cancelled = {});

  // Connects channel k (0-7): the port mode of the channel's type, then the
  // RTS rising edge and k DTR pulses. false after a reported failure.
  bool selectChannel(int k, int type, int speedIndex);
  int selectedChannel() const { return selected_; }

  // Sends the first `requestLength` bytes of `buffer` and collects the echo
  // and the answer into `buffer` (replacing it). The count received when it
  // is requestLength + answerLength or one more, otherwise 0.
  std::size_t doIO(std::vector<std::uint8_t>& buffer, std::size_t requestLength,
                   std::size_t answerLength, Millis total, std::optional<Millis> echo);

  // Sends 0x71 and waits up to 3500 ms for a 0x55 among the bytes coming
  // back.
  bool checkAdapter();

  // Sends bytes; false when the port refused them.
  bool send(std::span<const std::uint8_t> bytes);
  // Collects bytes until `limit` are held, `done` says so, the time is up
  // or the owner cancels. `realign` may drop leading bytes after each read.
  void collect(std::vector<std::uint8_t>& into, std::size_t limit, Millis timeout,
               const std::function<bool(const std::vector<std::uint8_t>&)>& done = {},
               const std::function<void(std::vector<std::uint8_t>&)>& realign = {});
  void purge();
  void wait(Millis d);
  bool cancelled() const { return cancelled_ && cancelled_(); }
  // What ends waits early from now on (the poll thread's stop).
  void setCancelled(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

  serial::SerialPort& port() { return *port_; }
  sysobj::Clock& clock() { return clock_; }

 private:
  bool report(std::string_view label);
  // Sets a modem line; false after a report. An unsupported line switches
  // the port to working without channel selection.
  bool line(serial::ModemLine which, bool on, const char* label);
  // Reads what is queued, up to `room` bytes; false when the port failed.
  bool readQueued(std::vector<std::uint8_t>& into, std::size_t room);

  std::unique_ptr<serial::SerialPort> port_;
  sysobj::Clock& clock_;
  LinkReports reports_;
  std::function<bool()> cancelled_;
  int selected_ = -1;
  bool switching_ = true;
};

}  // namespace kelm::rs232
