#pragma once
// The serial side of a line's port object `Sio`: opens and configures the
// COM port, drives the adapter's transmit-enable line (RTS or DTR), times
// the transmission of a request frame in one of three modes, calibrates the
// old mode's delays and reports system failures to the output view.
// One object belongs to one poll thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/serial/serial_port.h"
#include "platform/sysobj/clock.h"
#include "rs485opc/poll/output_sink.h"

namespace kelm::rs485 {

struct SioSettings {
  int lineIndex = 0;      // 0 opens COM1
  int speedIndex = 0;     // 0..8
  int parityIndex = 0;    // 0 none, 1 even, 2 odd
  int stopBitsIndex = 0;  // 0 one, 1 one and a half, 2 two
  int dataBitsIndex = 1;  // 0 = 7 bits, 1 = 8 bits
  int transmCtrl = 0;     // 0 RTS, 1 DTR
  bool auto485 = false;   // the adapter switches direction itself
  bool oldMode = false;   // character by character with calibrated delays
  bool listen = false;    // never transmit
  int addTimeoutMs = 0;   // additional answer time-out, 0 when not enabled
  int magic1 = -1;        // old-mode loop counts, -1 when not calibrated
  int magic2 = -1;
};

// Opens a port by name; tests hand in an in-memory port.
using PortOpener = std::function<serial::OpenResult(const std::string& name)>;

class SioPort {
 public:
  // Open results.
  static constexpr int kOpened = 0;
  static constexpr int kCannotOpen = -1;
  static constexpr int kBadState = -2;     // state unreadable, or bad speed/parity index
  static constexpr int kBadDataBits = -3;  // data bits outside 5..8
  static constexpr int kCannotSetState = -4;
  static constexpr int kCannotSetTimeouts = -5;

  SioPort(sysobj::Clock& clock, OutputSink& output, PortOpener opener = {});
  ~SioPort();
  SioPort(const SioPort&) = delete;
  SioPort& operator=(const SioPort&) = delete;

  int open(const SioSettings& settings);
  // Purges input and output and closes the port.
  void close();
  bool isOpen() const { return port_ != nullptr; }

  // Sets or clears the transmit line (RTS or DTR by the settings).
  bool transmitLine(bool on);

  // Sends one coded frame (ending in a carriage return) in the line's mode.
  // false after a failure, which has been reported with its step name.
  bool transmitFrame(std::string_view characters);

  // Measures the old mode's loop counts ("Magic1", "Magic2").
  void calibrate();

  // Busy-waits on the clock for the given time.
  void preciseDelay(int milliseconds, int microseconds = 0);

  // Posts "Win32 - Ошибка в процедуре <step> ={<system text>}".
  void reportSystemError(const char* step);

  // The old mode is used when configured, and always at 2400 baud.
  bool usesOldMode() const;
  // The kernel switches the transmit line itself (normal mode on a driver
  // that accepted RS-485 mode).
  bool kernelRs485() const { return kernelRs485_; }
  std::uint32_t baud() const { return baud_; }
  const SioSettings& settings() const { return settings_; }
  int magic1() const { return settings_.magic1; }
  int magic2() const { return settings_.magic2; }
  serial::SerialPort* port() const { return port_.get(); }

  // The old mode's delay loop; tests replace it with one that moves a
  // virtual clock.
  void setBusyLoop(std::function<void(int iterations)> loop) { busyLoop_ = std::move(loop); }

 private:
  bool transmitNormal(std::string_view characters);
  bool transmitOldMode(std::string_view characters);
  // Waits until every written byte has left, at most half a second.
  bool waitOutputEmpty();
  void busyLoop(int iterations) { busyLoop_(iterations); }
  static void spin(int iterations);
  std::chrono::nanoseconds timeBlankWithLoop(int iterations);

  sysobj::Clock& clock_;
  OutputSink& output_;
  PortOpener opener_;
  std::unique_ptr<serial::SerialPort> port_;
  SioSettings settings_;
  std::uint32_t baud_ = 0;
  bool kernelRs485_ = false;
  int lastError_ = 0;
  std::function<void(int)> busyLoop_ = &SioPort::spin;
};

// "\\.\COM<n>" for a line index.
std::string devicePathOfLine(int lineIndex);

}  // namespace kelm::rs485
