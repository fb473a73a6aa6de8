#pragma once
// A serial port in memory, on an injectable clock. It keeps the wire: every
// written byte with the times its first and last bit leave the port at the
// configured baud and frame, every RTS/DTR edge with its time, and the bytes
// the other end sends, each readable once its last bit has arrived. A test
// or a simulator device on the other end scripts replies, delays, silence,
// garbage, line errors and unplugging.
//
// On a VirtualClock a waiting read sleeps on the clock (auto-advance jumps
// straight to the next arrival or time-out), so replies must be scheduled
// before or while the program writes (a SimDevice does that). On the system
// clock, bytes delivered from another thread wake a waiting read at once.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial/serial_port.h"
#include "platform/serial/sim_device.h"
#include "platform/sysobj/clock.h"

namespace kelm::serial {

class MemoryPort final : public SerialPort, private SimLine {
 public:
  using TimePoint = sysobj::Clock::TimePoint;

  struct WireByte {
    std::uint8_t value = 0;
    TimePoint start;  // start bit begins
    TimePoint end;    // last stop bit has left the wire
  };
  struct LineEdge {
    ModemLine line = ModemLine::Rts;
    bool on = false;
    TimePoint at;
  };

  explicit MemoryPort(sysobj::Clock& clock, std::string name = "mem");
  ~MemoryPort() override;

  // SerialPort
  const std::string& name() const override { return name_; }
  bool isOpen() const override;
  void close() override;
  Status setLine(const LineSettings& s) override;
  LineSettings line() const override;
  Status setTimeouts(const CommTimeouts& t) override;
  CommTimeouts timeouts() const override;
  IoResult read(std::span<std::uint8_t> buffer) override;
  IoResult write(std::span<const std::uint8_t> data) override;
  Status purge(unsigned flags) override;
  CommErrors clearErrors() override;
  IoResult queuedInputBytes() override;
  Status setRts(bool on) override;
  Status setDtr(bool on) override;
  Status transmitChar(std::uint8_t c) override;
  Status waitTransmitted() override;
  Status transmitterEmpty(bool& empty) override;
  Status setRs485(const Rs485Settings& s) override;
  int lastSystemError() const override { return 0; }

  // What went out: bytes in wire order, and modem-line edges (changes only)
  // in time order. In kernel RS-485 mode the edges are the driver's.
  std::vector<WireByte> written() const;
  std::vector<std::uint8_t> writtenBytes() const;
  std::vector<LineEdge> edges() const;
  // When the output is idle again: the end of the last byte, or "now".
  TimePoint outputIdleAt() const;
  bool rts() const;
  bool dtr() const;
  void clearRecord();  // forget written bytes and edges

  // The other end. Bytes follow each other back to back from `at` (or from
  // the end of what is already on its way); each is readable at its end.
  void deliver(std::span<const std::uint8_t> bytes, TimePoint at);
  void deliverNow(std::span<const std::uint8_t> bytes);
  // Line errors the driver reports with the next clearErrors().
  void injectErrors(std::uint32_t mask);
  // Unplugged: every call answers DeviceGone until reconnect().
  void unplug();
  void reconnect();
  // What the device can do, to stand in for a pty (no modem lines) or for a
  // UART with kernel RS-485 support.
  void setModemLinesSupported(bool yes);
  void setRs485Supported(bool yes);
  std::optional<Rs485Settings> rs485() const;

  // A device on the other end, told about every write and line change.
  void attach(std::unique_ptr<SimDevice> device);
  SimDevice* device() const { return device_.get(); }
  // Called once when the port is closed or destroyed.
  void onClose(std::function<void()> hook);

 private:
  struct Incoming {
    std::uint8_t value;
    TimePoint arrival;
  };

  // SimLine
  void send(std::span<const std::uint8_t> bytes, TimePoint at) override;
  void sendAt(std::uint8_t byte, TimePoint at) override;
  const sysobj::Clock& clock() const override { return clock_; }
  void disconnect() override { unplug(); }

  Status usableLocked() const;
  // Appends bytes to the wire record; returns the end of the last one.
  TimePoint transmitLocked(std::span<const std::uint8_t> bytes, TimePoint now);
  Status modemLine(ModemLine which, bool on);
  void waitLocked(std::unique_lock<std::mutex>& lock, std::optional<TimePoint> until);
  void notifyReceive(std::span<const std::uint8_t> bytes, TimePoint wireEnd);

  sysobj::Clock& clock_;
  const bool realTime_;
  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;

  bool open_ = true;
  bool gone_ = false;
  bool modemLinesSupported_ = true;
  bool rs485Supported_ = false;
  std::optional<Rs485Settings> rs485_;
  LineSettings line_{};
  CommTimeouts timeouts_{};
  std::uint32_t errors_ = 0;
  bool rts_ = false;
  bool dtr_ = false;

  std::vector<WireByte> written_;
  std::vector<LineEdge> edges_;
  TimePoint txFree_{};
  std::deque<Incoming> incoming_;  // in arrival order
  TimePoint rxFree_{};

  std::unique_ptr<SimDevice> device_;
  std::function<void()> closeHook_;
};

}  // namespace kelm::serial
