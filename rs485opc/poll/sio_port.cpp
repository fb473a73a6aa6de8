#include "rs485opc/poll/sio_port.h"

#include <algorithm>
#include <cstdio>

#include "platform/serial/open_port.h"
#include "platform/sysobj/thread_priority.h"
#include "rs485opc/poll/line_speed.h"

namespace kelm::rs485 {
namespace {

using serial::Status;
using namespace std::chrono_literals;

constexpr serial::CommTimeouts kLineTimeouts{20, 20, 250, 20, 20};
constexpr auto kCalibrationLimit = 1175us;  // one blank plus the start loop
constexpr int kCalibrationStep = 5000;
constexpr int kCalibrationRounds = 32000;
// Longest wait for the output to empty; an adapter that holds its bytes
// longer has stalled, and the exchange fails instead of hanging the line.
constexpr auto kTransmitEmptyLimit = 500ms;

}  // namespace

std::string devicePathOfLine(int lineIndex) {
  return "\\\\.\\COM" + std::to_string(lineIndex + 1);
}

SioPort::SioPort(sysobj::Clock& clock, OutputSink& output, PortOpener opener)
    : clock_(clock), output_(output), opener_(std::move(opener)) {
  if (!opener_) opener_ = [](const std::string& name) { return serial::openPort(name); };
}

SioPort::~SioPort() {
  close();
}

int SioPort::open(const SioSettings& settings) {
  close();
  settings_ = settings;
  serial::OpenResult opened = opener_(devicePathOfLine(settings.lineIndex));
  if (opened.status != Status::Ok || !opened.port) {
    lastError_ = opened.systemError;
    return kCannotOpen;
  }
  std::unique_ptr<serial::SerialPort> port = std::move(opened.port);

  const auto baud = baudOfSpeedIndex(settings.speedIndex);
  if (!baud || settings.parityIndex < 0 || settings.parityIndex > 2) return kBadState;
  const int dataBits = 7 + settings.dataBitsIndex;
  if (dataBits < 5 || dataBits > 8) return kBadDataBits;
  if (settings.stopBitsIndex < 0 || settings.stopBitsIndex > 2) return kCannotSetState;

  serial::LineSettings line;
  line.baud = *baud;
  line.dataBits = dataBits;
  // The configuration numbers parity 0 none, 1 even, 2 odd.
  line.parity = settings.parityIndex == 1   ? serial::Parity::Even
                : settings.parityIndex == 2 ? serial::Parity::Odd
                                            : serial::Parity::None;
  line.stopBits = static_cast<serial::StopBits>(settings.stopBitsIndex);
  if (port->setLine(line) != Status::Ok) return kCannotSetState;
  if (port->setTimeouts(kLineTimeouts) != Status::Ok) return kCannotSetTimeouts;
  port->purge(serial::PURGE_TXABORT | serial::PURGE_RXABORT | serial::PURGE_TXCLEAR |
              serial::PURGE_RXCLEAR);

  baud_ = *baud;
  port_ = std::move(port);
  kernelRs485_ = false;
  if (settings.listen) {
    transmitLine(false);
  } else if (!settings.auto485 && !usesOldMode() && settings.transmCtrl == 0) {
    // Where the driver can switch RTS around each transmission itself, it
    // drops the line right after the last stop bit: better than any timing
    // from user space.
    serial::Rs485Settings rs485;
    rs485.enabled = true;
    rs485.rtsOnSend = true;
    rs485.rtsAfterSend = false;
    kernelRs485_ = port_->setRs485(rs485) == Status::Ok;
  }
  return kOpened;
}

void SioPort::close() {
  if (!port_) return;
  port_->purge(serial::PURGE_TXABORT | serial::PURGE_RXABORT | serial::PURGE_TXCLEAR |
               serial::PURGE_RXCLEAR);
  port_->close();
  port_.reset();
}

bool SioPort::usesOldMode() const {
  return settings_.oldMode || baud_ == 2400;
}

bool SioPort::transmitLine(bool on) {
  if (!port_) return false;
  const Status s = settings_.transmCtrl == 1 ? port_->setDtr(on) : port_->setRts(on);
  // A device without modem lines (a pty, a simulator) has nothing to switch.
  return s == Status::Ok || s == Status::Unsupported;
}

bool SioPort::transmitFrame(std::string_view characters) {
  if (!port_ || characters.empty()) return false;
  if (settings_.auto485) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(characters.data());
    const auto written = port_->write({bytes, characters.size()});
    if (written.status != Status::Ok) {
      reportSystemError("WriteFile");
      return false;
    }
    return true;
  }
  return usesOldMode() ? transmitOldMode(characters) : transmitNormal(characters);
}

bool SioPort::transmitNormal(std::string_view characters) {
  if (port_->clearErrors().status != Status::Ok) {
    reportSystemError("ClearCommError2");
    return false;
  }
  // Best effort: without the right to raise it the thread keeps its priority.
  sysobj::setCurrentThreadPriority(sysobj::ThreadPriority::Highest);
  struct PriorityBack {
    ~PriorityBack() { sysobj::setCurrentThreadPriority(sysobj::ThreadPriority::AboveNormal); }
  } priorityBack;

  const auto* bytes = reinterpret_cast<const std::uint8_t*>(characters.data());
  if (kernelRs485_) {
    if (port_->write({bytes, characters.size()}).status != Status::Ok) {
      reportSystemError("WriteFile");
      return false;
    }
    if (!waitOutputEmpty()) {
      reportSystemError("WaitCommEvent");
      return false;
    }
    return true;
  }

  transmitLine(true);
  const std::size_t head = characters.size() - 1;
  if (head > 0 && port_->write({bytes, head}).status != Status::Ok) {
    reportSystemError("WriteFile");
    transmitLine(false);
    return false;
  }
  if (!waitOutputEmpty()) {
    reportSystemError("WaitCommEvent");
    transmitLine(false);
    return false;
  }
  if (port_->transmitChar(bytes[head]) != Status::Ok) {
    reportSystemError("TransmitCommChar");
    transmitLine(false);
    return false;
  }
  preciseDelay(postTransmissionDelayMs(baud_));
  transmitLine(false);
  return true;
}

bool SioPort::waitOutputEmpty() {
  const auto deadline = clock_.now() + kTransmitEmptyLimit;
  // Ten bits a character: one character time in nanoseconds.
  const auto character =
      std::chrono::nanoseconds(10'000'000'000LL / std::max<std::uint32_t>(baud_, 1));
  for (;;) {
    const serial::CommErrors queue = port_->clearErrors();
    if (queue.status != Status::Ok) return false;
    if (queue.outQueue == 0) break;
    const auto now = clock_.now();
    if (now >= deadline) return false;
    // The bytes still queued cannot leave sooner than this.
    const auto waiting = static_cast<std::int64_t>(queue.outQueue > 1 ? queue.outQueue - 1 : 1);
    clock_.sleepUntil(std::min(deadline, now + character * waiting));
  }
  // Nothing queued: what is left is the last character in the shift
  // register. The port is asked without blocking, so an adapter that holds
  // its output back keeps the line for the limit at most and never holds
  // the poll thread in a kernel wait.
  for (;;) {
    bool empty = false;
    const Status st = port_->transmitterEmpty(empty);
    const auto now = clock_.now();
    if (st == Status::Unsupported) {
      clock_.sleepUntil(std::min(deadline, now + character));
      return true;
    }
    if (st != Status::Ok) return false;
    if (empty) return true;
    if (now >= deadline) return false;
    clock_.sleepUntil(std::min(deadline, now + character));
  }
}

bool SioPort::transmitOldMode(std::string_view characters) {
  transmitLine(true);
  busyLoop(settings_.magic1);
  for (char c : characters) {
    if (port_->transmitChar(static_cast<std::uint8_t>(c)) != Status::Ok) {
      reportSystemError("TransmitCommChar");
      transmitLine(false);
      return false;
    }
    busyLoop(settings_.magic2);
  }
  transmitLine(false);
  return true;
}

void SioPort::spin(int iterations) {
  // The counter lives in memory so the compiler keeps every iteration.
  volatile int counter = 0;
  for (int i = 0; i < iterations; ++i) counter = i;
  (void)counter;
}

std::chrono::nanoseconds SioPort::timeBlankWithLoop(int iterations) {
  const auto start = clock_.now();
  port_->transmitChar(' ');
  busyLoop(iterations);
  return clock_.now() - start;
}

void SioPort::calibrate() {
  output_.post("!setMagic!", kAllDataKey);
  if (settings_.auto485 || !port_) return;

  int magic1 = kCalibrationStep;
  bool previousOver = false;
  for (int round = 0; round < kCalibrationRounds; ++round) {
    const bool over = timeBlankWithLoop(magic1) > kCalibrationLimit;
    if (over && previousOver) break;
    previousOver = over;
    magic1 += kCalibrationStep;
  }
  settings_.magic1 = magic1 / 2;

  const auto threshold = std::chrono::duration<double, std::milli>(115200.0 / baud_ * 0.12);
  int magic2 = kCalibrationStep;
  previousOver = false;
  for (int round = 0; round < kCalibrationRounds; ++round) {
    const auto start = clock_.now();
    busyLoop(magic2);
    const bool over = clock_.now() - start > threshold;
    if (over && previousOver) break;
    previousOver = over;
    magic2 += kCalibrationStep;
  }
  settings_.magic2 = magic2;
}

void SioPort::preciseDelay(int milliseconds, int microseconds) {
  clock_.preciseDelay(std::chrono::milliseconds(milliseconds) +
                      std::chrono::microseconds(microseconds));
}

void SioPort::reportSystemError(const char* step) {
  const int error = port_ ? port_->lastSystemError() : lastError_;
  const std::string text =
      error != 0 ? serial::systemErrorText(error) : std::string("устройство не ответило");
  char line[512];
  std::snprintf(line, sizeof line, "Win32 - Ошибка в процедуре %s ={%s}", step, text.c_str());
  output_.post(line, kAllDataKey);
}

}  // namespace kelm::rs485
