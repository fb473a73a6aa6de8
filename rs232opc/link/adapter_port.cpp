/*
 * Drives one serial port behind the adapter. open opens the COM port and applies its opening line
 * settings. selectChannel sets the time-outs and the type's line mode, then picks a channel by
 * toggling the modem lines. doIO sends a request and waits for the echo and the answer, and
 * checkAdapter sends a query byte and waits for the ready byte. Failures go to LinkReports with a
 * label and the port's system error. Each wait loop polls in 10 ms steps and stops early when
 * cancelled returns true.
 */
#include "rs232opc/link/adapter_port.h"

#include <algorithm>

#include "platform/serial/port_map.h"
#include "rs232opc/link/port_modes.h"

namespace kelm::rs232 {
namespace {

constexpr Millis kStep{10};
constexpr Millis kLineSettle{20};  // RTS settle time and DTR pulse time
constexpr Millis kAfterSelect{100};
// kAdapterCheck bounds checkAdapter's wait for the ready byte. kWriteWait is the write time-out
// set for each send.
constexpr Millis kAdapterCheck{3500};
constexpr Millis kLineMargin{100};
constexpr Millis kWriteWait{1000};
constexpr std::uint8_t kAdapterQuery = 0x71;
constexpr std::uint8_t kAdapterReady = 0x55;

}  // namespace

// Label "SetCommState" and error 5 give "SetCommState: Ошибка Win32 (5)!".
std::string win32FailureText(std::string_view label, unsigned error) {
  return std::string(label) + ": Ошибка Win32 (" + std::to_string(error) + ")!";
}

AdapterPort::AdapterPort(std::unique_ptr<serial::SerialPort> port, sysobj::Clock& clock,
                         LinkReports reports, std::function<bool()> cancelled)
    : port_(std::move(port)),
      clock_(clock),
      reports_(std::move(reports)),
      cancelled_(std::move(cancelled)) {}

std::unique_ptr<AdapterPort> AdapterPort::open(int portNumber, const Opener& open,
                                               sysobj::Clock& clock, LinkReports reports,
                                               std::function<bool()> cancelled) {
  // When the open fails, the opener's system error is reported and nullptr is returned before any
  // AdapterPort exists.
  serial::OpenResult opened = open(serial::comName(portNumber));
  if (opened.status != serial::Status::Ok || !opened.port) {
    if (reports.failure) reports.failure(kOpenPortLabel, static_cast<unsigned>(opened.systemError));
    return nullptr;
  }
  auto adapter = std::make_unique<AdapterPort>(std::move(opened.port), clock, std::move(reports),
                                               std::move(cancelled));
  if (adapter->port_->setLine(openingLine()) != serial::Status::Ok) {
    adapter->report("SetCommState");
    return nullptr;
  }
  return adapter;
}

bool AdapterPort::report(std::string_view label) {
  if (reports_.failure) reports_.failure(label, static_cast<unsigned>(port_->lastSystemError()));
  return false;
}

void AdapterPort::wait(Millis d) {
  clock_.sleepFor(d);
}

// A port that cannot drive the line reports noSwitching only while switching_ is still set, that
// is, once. It then clears switching_, so later selections skip the pulses, and the call still
// counts as success.
bool AdapterPort::line(serial::ModemLine which, bool on, const char* label) {
  const serial::Status s = which == serial::ModemLine::Rts ? port_->setRts(on) : port_->setDtr(on);
  if (s == serial::Status::Unsupported) {
    if (switching_ && reports_.noSwitching) reports_.noSwitching();
    switching_ = false;
    return true;
  }
  if (s != serial::Status::Ok) return report(label);
  return true;
}

// Channel k is chosen by taking RTS low then high, then sending k DTR pulses of 20 ms high and 20
// ms low. For k = 3 that is 40 + 120 ms, before the final 100 ms wait. A type with no port mode
// keeps the current line settings.
bool AdapterPort::selectChannel(int k, int type, int speedIndex) {
  port_->clearErrors();
  // Reads come back with what is queued; the exchanges never ask for more.
  const serial::CommTimeouts timeouts{20, 20, 250, 20, 20};
  const std::optional<PortMode> mode = portModeOf(type, speedIndex);
  const char* label = mode ? mode->failureLabel : "SetCommState";
  if (port_->setTimeouts(timeouts) != serial::Status::Ok) return report(label);
  if (mode && port_->setLine(mode->line) != serial::Status::Ok) return report(label);

  port_->clearErrors();
  using serial::ModemLine;
  if (switching_) {
    if (!line(ModemLine::Dtr, false, "CLRDTR")) return false;
  }
  // This repeats the test because the DTR call above may have just cleared switching_.
  if (switching_) {
    if (!line(ModemLine::Rts, false, "CLRRTS")) return false;
    wait(kLineSettle);
    if (!line(ModemLine::Rts, true, "SETRTS")) return false;
    wait(kLineSettle);
    for (int pulse = 0; pulse < k; ++pulse) {
      if (!line(ModemLine::Dtr, true, "SETDTR")) return false;
      wait(kLineSettle);
      if (!line(ModemLine::Dtr, false, "CLRDTR")) return false;
      wait(kLineSettle);
    }
  }
  wait(kAfterSelect);
  selected_ = k;
  return true;
}

bool AdapterPort::send(std::span<const std::uint8_t> bytes) {
  // The write time-out is a flat 1000 ms for this one write, and the saved time-outs are restored
  // afterwards. A partial write counts as failure.
  const auto saved = port_->timeouts();
  serial::CommTimeouts t = saved;
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = static_cast<std::uint32_t>(kWriteWait.count());
  port_->setTimeouts(t);
  const serial::IoResult r = port_->write(bytes);
  port_->setTimeouts(saved);
  return r.status == serial::Status::Ok && r.count == bytes.size();
}

void AdapterPort::purge() {
  port_->purge(serial::PURGE_RXCLEAR | serial::PURGE_TXCLEAR);
}

bool AdapterPort::readQueued(std::vector<std::uint8_t>& into, std::size_t room) {
  const serial::IoResult queued = port_->queuedInputBytes();
  if (queued.status != serial::Status::Ok) return false;
  // room caps the read, so collect never goes past its limit.
  const std::size_t take = std::min(queued.count, room);
  if (take == 0) return true;
  const std::size_t at = into.size();
  into.resize(at + take);
  const serial::IoResult r = port_->read(std::span(into.data() + at, take));
  // A failed or timed-out read drops what it read. A time-out still returns true, so the caller
  // keeps polling.
  into.resize(at + (r.status == serial::Status::Ok ? r.count : 0));
  return r.status == serial::Status::Ok || r.status == serial::Status::Timeout;
}

void AdapterPort::collect(std::vector<std::uint8_t>& into, std::size_t limit, Millis timeout,
                          const std::function<bool(const std::vector<std::uint8_t>&)>& done,
                          const std::function<void(std::vector<std::uint8_t>&)>& realign) {
  const auto start = clock_.now();
  // The loop ends when the buffer reaches limit, done accepts it, the time-out passes, cancel is
  // requested, or a read fails. realign runs after each read and may reshape the buffer.
  while (into.size() < limit && !(done && done(into))) {
    if (clock_.now() - start >= timeout || cancelled()) return;
    wait(kStep);
    if (!readQueued(into, limit - into.size())) return;
    if (realign) realign(into);
  }
}

std::size_t AdapterPort::doIO(std::vector<std::uint8_t>& buffer, std::size_t requestLength,
                              std::size_t answerLength, Millis total, std::optional<Millis> echo) {
  // On entry the buffer's first requestLength bytes are the request; on return it holds the echo
  // and the answer. Any failure returns 0.
  if (!port_->isOpen() || requestLength > buffer.size()) return 0;
  port_->clearErrors();
  const std::vector<std::uint8_t> request(buffer.begin(),
                                          buffer.begin() + static_cast<long>(requestLength));
  buffer.clear();
  if (!send(request)) return 0;
  const std::size_t wanted = requestLength + answerLength;
  // The total time-out never ends before the echo and the answer could have
  // crossed the line: 35 characters at 1200 baud take 350 ms, longer than
  // the 300 ms a DV117's second request is given.
  const auto onTheLine = serial::characterTime(port_->line()) * static_cast<long>(wanted + 1);
  // The +1 makes room for the one extra byte accepted at the end.
  total = std::max(total, std::chrono::duration_cast<Millis>(onTheLine) + kLineMargin);
  const auto start = clock_.now();
  while (buffer.size() < wanted) {
    if (cancelled()) return 0;
    wait(kStep);
    const serial::IoResult queued = port_->queuedInputBytes();
    if (queued.status != serial::Status::Ok) return 0;
    if (queued.count > 0) {
      // If the total received would pass kReceiveLimit, the exchange fails at once.
      if (buffer.size() + queued.count > kReceiveLimit) return 0;
      if (!readQueued(buffer, queued.count)) return 0;
    }
    if (buffer.size() >= wanted) break;
    const auto passed = clock_.now() - start;
    if (passed > total) return 0;
    // Only the adapter's echo came: the instrument is silent.
    if (echo && buffer.size() == requestLength && passed > *echo) return 0;
  }
  const std::size_t got = buffer.size();
  // An answer one byte longer than expected is also accepted; any other length gives 0.
  return got == wanted || got == wanted + 1 ? got : 0;
}

bool AdapterPort::checkAdapter() {
  purge();
  const std::uint8_t query = kAdapterQuery;
  if (!send(std::span(&query, 1))) return false;
  std::vector<std::uint8_t> got;
  bool ready = false;
  // The ready byte may arrive anywhere among the received bytes. done stops collect as soon as it
  // appears; otherwise collect gives up after 3.5 s.
  collect(got, kReceiveLimit, kAdapterCheck, [&ready](const std::vector<std::uint8_t>& bytes) {
    ready = std::find(bytes.begin(), bytes.end(), kAdapterReady) != bytes.end();
    return ready;
  });
  return ready;
}

}  // namespace kelm::rs232
