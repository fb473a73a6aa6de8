/*
 * Runs one request/answer exchange on a line and the passive listen pass. An exchange builds the
 * frame, purges the port, drains stale input and transmits. It then reads in chunks, feeding each
 * byte to the protocol parser until a frame is complete, the deadline passes or too many
 * characters arrive, and logs the exchange to the output window of its line and address. Each read
 * sets the port's timeouts for that call, and every path out of a reading section puts the
 * standing timeouts back.
 */
#include "rs485opc/poll/sio.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/variant/filetime.h"
#include "rs485opc/bus/exchange_text.h"
#include "rs485opc/poll/clock_time.h"
#include "rs485opc/poll/line_speed.h"

namespace kelm::rs485 {
namespace {

using serial::Status;
using namespace std::chrono_literals;

// These are the values SioPort sets when it opens the port, so restoring them returns the port to
// that state.
constexpr serial::CommTimeouts kStandingTimeouts{20, 20, 250, 20, 20};
constexpr std::uint32_t kListenQuietMs = 20;
constexpr std::size_t kListenChunk = 100;

}  // namespace

Sio::Sio(sysobj::Clock& clock, OutputSink& output, PortOpener opener)
    : clock_(clock), output_(output), port_(clock, output, std::move(opener)) {}

int Sio::open(const SioSettings& settings) {
  protocol_.setListenMode(settings.listen);
  return port_.open(settings);
}

serial::IoResult Sio::readWaiting(std::span<std::uint8_t> buffer, std::uint32_t ms) {
  serial::SerialPort& p = *port_.port();
  serial::CommTimeouts t;
  t.ReadIntervalTimeout = serial::MAXDWORD;
  // A zero constant means "return at once with what is queued".
  t.ReadTotalTimeoutMultiplier = ms > 0 ? serial::MAXDWORD : 0;
  t.ReadTotalTimeoutConstant = ms;
  // A failure to set the timeouts is reported as a failed read of zero bytes.
  if (p.setTimeouts(t) != Status::Ok) return {Status::Failure, 0};
  return p.read(buffer);
}

bool Sio::restoreTimeouts() {
  return port_.port()->setTimeouts(kStandingTimeouts) == Status::Ok;
}

int Sio::exchange(std::string_view mnemonic, bool request, int address, bool address11,
                  std::span<std::uint8_t> data, std::size_t& length) {
  const SioSettings& settings = port_.settings();
  const auto key =
      static_cast<std::int32_t>(outputWindowKey(settings.lineIndex, address11, address));
  // No more than the buffer holds is ever sent, whatever `length` says.
  const std::size_t sent = std::min(length, data.size());
  std::string log =
      exchangeLogHead(settings.lineIndex, address, address11, request, mnemonic, data.first(sent));
  // Zeroed first so that every early return reports no answer data.
  length = 0;
  serial::SerialPort* p = port_.port();
  if (!p) return 0;
  const auto frame = protocol_.buildFrame(address11, address, request, mnemonic, data.first(sent));
  protocol_.startAnswer();
  if (!frame) return 0;

  if (p->purge(serial::PURGE_TXABORT | serial::PURGE_RXABORT | serial::PURGE_TXCLEAR |
               serial::PURGE_RXCLEAR) != Status::Ok) {
    port_.reportSystemError("PurgeComm");
    return 0;
  }
  const serial::CommErrors before = p->clearErrors();
  if (before.status != Status::Ok) {
    port_.reportSystemError("ClearCommError1");
    return 0;
  }
  // Whatever is still queued is stale: read it away without waiting.
  std::array<std::uint8_t, 512> stale{};
  // Draining runs only if the queue was not empty. It stops at the first round that returns less
  // than a full 512-byte buffer, or after 64 rounds.
  for (std::size_t left = before.inQueue, round = 0; left > 0 && round < 64; ++round) {
    const auto got = readWaiting(stale, 0);
    if (got.status != Status::Ok && got.status != Status::Timeout) {
      port_.reportSystemError("ReadFile");
      restoreTimeouts();
      return 0;
    }
    if (got.count < stale.size()) break;
  }
  restoreTimeouts();

  if (!port_.transmitFrame(*frame)) return 0;
  // The deadline counts from the return of transmitFrame; a negative additional time-out counts as
  // zero.
  const auto deadline =
      clock_.now() +
      std::chrono::milliseconds(answerTimeoutMs(
          static_cast<std::uint32_t>(std::max(settings.addTimeoutMs, 0)), port_.baud()));

  std::string received;
  std::array<std::uint8_t, 64> chunk{};
  bool complete = false;
  for (;;) {
    const serial::CommErrors errors = p->clearErrors();
    if (errors.status != Status::Ok) {
      port_.reportSystemError("ClearCommError3");
      restoreTimeouts();
      return 0;
    }
    // Line errors are posted but do not end the exchange.
    if (errors.errors != 0) output_.post(lineErrorText(errors.errors), key);

    const auto now = clock_.now();
    // Once the deadline has passed, the wait is zero and the read takes only what is already
    // queued.
    const auto remaining = deadline > now ? deadline - now : sysobj::Clock::Duration(0);
    // Whole milliseconds, rounded up, so a short remainder still waits.
    const auto waitMs =
        static_cast<std::uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(remaining).count());
    const auto got = readWaiting(chunk, waitMs);
    if (got.status == Status::DeviceGone || got.status == Status::Failure ||
        got.status == Status::NotOpen) {
      port_.reportSystemError("ReadFile");
      restoreTimeouts();
      return 0;
    }
    // Bytes after the end of a complete frame in the same chunk are discarded.
    for (std::size_t i = 0; i < got.count && !complete; ++i) {
      const char c = static_cast<char>(chunk[i]);
      received += c;
      complete = protocol_.feed(c);
    }
    if (complete) break;
    // This path returns 0 without logging and without counting a timeout.
    if (received.size() > kMaxExchangeCharacters) {
      restoreTimeouts();
      return 0;
    }
    // A read that still brings bytes keeps the loop going past the deadline; it ends only on an
    // empty read.
    if (got.count == 0 && clock_.now() >= deadline) break;
  }
  restoreTimeouts();

  if (!complete) {
    log += exchangeTimeoutTail(postTransmissionDelayMs(port_.baud()), received);
    output_.post(std::move(log), key);
    // Reset by any complete frame, an error answer included.
    ++consecutiveTimeouts_;
    return 0;
  }
  const BusFrame& answer = protocol_.answer();
  log += exchangeAnswerTail(answer.bytes(), protocol_.errorCode());
  output_.post(std::move(log), key);
  consecutiveTimeouts_ = 0;
  // The answer is cut to the caller's buffer: 10 data bytes into a 6-byte span give length 6.
  length = std::min<std::size_t>(answer.count, data.size());
  std::copy_n(answer.data.begin(), length, data.begin());
  // An answer with an instrument error code returns 0, yet its data and length are still filled
  // in.
  return protocol_.errorCode() == 0 ? 1 : 0;
}

void Sio::listenPass() {
  serial::SerialPort* p = port_.port();
  if (!p) return;
  std::array<std::uint8_t, kListenChunk> chunk{};
  for (;;) {
    if (p->clearErrors().status != Status::Ok) break;
    // The pass ends on any port error, or after 20 ms with nothing heard.
    const auto got = readWaiting(chunk, kListenQuietMs);
    if (got.status != Status::Ok || got.count == 0) break;
    for (std::size_t i = 0; i < got.count; ++i) {
      if (protocol_.feed(static_cast<char>(chunk[i]))) {
        listenCache_.store(protocol_.answer(), fileTimeOf(clock_));
        protocol_.dropPartialFrame();
      }
    }
  }
  restoreTimeouts();
}

}  // namespace kelm::rs485
