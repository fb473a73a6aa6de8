#pragma once
// The boot loader link on a serial port: 115200 baud 8N1 with the updater's
// time-outs, and an abort event that every read and write tests first.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fwupdate/link/byte_link.h"
#include "fwupdate/link/errors.h"
#include "platform/serial/serial_port.h"
#include "platform/sysobj/event.h"

namespace kelm::fwupdate {

// Read total time-out constants: flashing and data files, address read.
inline constexpr std::uint32_t kFlashReadConstantMs = 7000;
inline constexpr std::uint32_t kAddressReadConstantMs = 2000;

// The port's time-outs with the given read constant.
serial::CommTimeouts bootTimeouts(std::uint32_t readConstantMs);

// Opens a port by name ("COM3", a device path, "sim:..."); tests inject
// their own.
using PortOpener = std::function<serial::OpenResult(const std::string& name)>;
PortOpener defaultPortOpener();

// "COM%d".
std::string bootPortName(int portNumber);

// Opens and configures the port: kSuccess, or kPortNotOpened,
// kSettingsNotSet, kTimeoutsNotSet.
int openBootPort(const PortOpener& opener, const std::string& name, std::uint32_t readConstantMs,
                 std::unique_ptr<serial::SerialPort>& port);

class PortLink final : public ByteLink {
 public:
  PortLink(serial::SerialPort& port, const sysobj::Event* abort) : port_(port), abort_(abort) {}

  int read(std::span<std::uint8_t> buffer, std::size_t& count) override;
  int write(std::span<const std::uint8_t> data) override;
  void purge() override;

 private:
  bool aborted() const { return abort_ != nullptr && abort_->isSet(); }

  serial::SerialPort& port_;
  const sysobj::Event* abort_;
};

}  // namespace kelm::fwupdate
