/*
 * Opens and configures the boot loader's serial port and adapts it to ByteLink. openBootPort must
 * succeed before a PortLink is built on the port it hands back. PortLink then turns each port
 * status into a result number, testing the abort event before every read and write.
 */
#include "fwupdate/link/port_link.h"

#include <cstdio>

#include "platform/serial/open_port.h"

namespace kelm::fwupdate {

namespace {

constexpr std::uint32_t kBaud = 115200;

}  // namespace

// The same five values as the service link's time-outs in defaultServiceLinkFactory; only the read
// constant differs between callers.
serial::CommTimeouts bootTimeouts(std::uint32_t readConstantMs) {
  serial::CommTimeouts t;
  t.ReadIntervalTimeout = 200;
  t.ReadTotalTimeoutMultiplier = 20;
  t.ReadTotalTimeoutConstant = readConstantMs;
  t.WriteTotalTimeoutMultiplier = 1;
  t.WriteTotalTimeoutConstant = 5000;
  return t;
}

PortOpener defaultPortOpener() {
  return [](const std::string& name) { return serial::openPort(name); };
}

std::string bootPortName(int portNumber) {
  char name[32];
  std::snprintf(name, sizeof name, "COM%d", portNumber);
  return name;
}

int openBootPort(const PortOpener& opener, const std::string& name, std::uint32_t readConstantMs,
                 std::unique_ptr<serial::SerialPort>& port) {
  serial::OpenResult opened = opener(name);
  if (opened.status != serial::Status::Ok || opened.port == nullptr) return kPortNotOpened;
  // The port's current line settings are kept except for speed, data bits, parity and stop bits.
  serial::LineSettings line = opened.port->line();
  line.baud = kBaud;
  line.dataBits = 8;
  line.parity = serial::Parity::None;
  line.stopBits = serial::StopBits::One;
  if (opened.port->setLine(line) != serial::Status::Ok) return kSettingsNotSet;
  if (opened.port->setTimeouts(bootTimeouts(readConstantMs)) != serial::Status::Ok) {
    return kTimeoutsNotSet;
  }
  // `port` is set only on success; on any failure it is left as it was.
  port = std::move(opened.port);
  return kSuccess;
}

int PortLink::read(std::span<std::uint8_t> buffer, std::size_t& count) {
  // Zeroed first, so a caller sees no bytes after any failure.
  count = 0;
  if (aborted()) return kCancelled;
  serial::IoResult r = port_.read(buffer);
  if (r.status == serial::Status::Ok && r.count > 0) {
    count = r.count;
    return kSuccess;
  }
  // A successful read of zero bytes counts as silence, like a time-out.
  if (r.status == serial::Status::Ok || r.status == serial::Status::Timeout) return kNoAnswer;
  return kIoFailed;
}

int PortLink::write(std::span<const std::uint8_t> data) {
  if (aborted()) return kCancelled;
  serial::IoResult r = port_.write(data);
  if (r.status == serial::Status::Ok && r.count == data.size()) return kSuccess;
  if (r.status == serial::Status::Ok || r.status == serial::Status::Timeout) return kShortWrite;
  return kIoFailed;
}

void PortLink::purge() {
  // Input only: every write here has returned before the next step, and
  // clearing the output queue could drop an answer letter not yet on the wire.
  port_.purge(serial::PURGE_RXABORT | serial::PURGE_RXCLEAR);
}

}  // namespace kelm::fwupdate
