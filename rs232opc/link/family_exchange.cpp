/*
 * Runs each instrument family's exchange on an open adapter port. Every function starts with
 * selectChannel, which also sets the port mode, and gives up with nothing or a default outcome
 * when it fails. DV123 keeps a 13-byte answer that begins with its echo. The multi-channel family
 * confirms the adapter is ready before each request and goes through doIO, whose echo multiRequest
 * strips. DV306 may identify and write before it always reads.
 */
#include "rs232opc/link/family_exchange.h"

#include <algorithm>

#include "rs232opc/channels/channel_types.h"
#include "rs232opc/channels/value_codecs.h"

namespace kelm::rs232 {
namespace {

constexpr std::uint8_t kDv123Query = 0x55;
constexpr std::uint8_t kIdentify = 0x16;
constexpr std::array<std::uint8_t, 3> kDv306Read{0x46, 0xE0, 0x10};
constexpr Millis kBeforeSecondRequest{600};

// One multi-channel request; its answer data after the echo, or nothing.
std::optional<std::vector<std::uint8_t>> multiRequest(AdapterPort& port,
                                                      std::initializer_list<std::uint8_t> request,
                                                      std::size_t answerLength, Millis total,
                                                      Millis echo) {
  // The buffer starts as the request. doIO replaces it with echo plus answer and returns 0 or
  // request+answer length (or one more), so the slice kept is answerLength or answerLength+1
  // bytes, e.g. 33 or 34 after {0x04, 0xA0}.
  std::vector<std::uint8_t> buffer(request);
  const std::size_t got = port.doIO(buffer, request.size(), answerLength, total, echo);
  if (got == 0) return std::nullopt;
  return std::vector<std::uint8_t>(buffer.begin() + static_cast<long>(request.size()),
                                   buffer.begin() + static_cast<long>(got));
}

}  // namespace

std::optional<std::array<std::uint8_t, 13>> exchangeDv123(AdapterPort& port,
                                                          const ChannelMode& mode) {
  if (!port.selectChannel(mode.channel, mode.type, mode.speedIndex)) return std::nullopt;
  port.wait(Millis(100));
  port.purge();
  const std::uint8_t query = kDv123Query;
  if (!port.send(std::span(&query, 1))) return std::nullopt;
  std::vector<std::uint8_t> got;
  // Complete only once 13 bytes are held and the first is the echoed query. collect stops as soon
  // as this holds, and 13 bytes without the echo fail.
  const auto complete = [](const std::vector<std::uint8_t>& b) {
    return b.size() >= 13 && b[0] == kDv123Query;
  };
  port.collect(got, 13, Millis(550), complete);
  // Checked again because collect also ends on timeout or cancellation with a shorter buffer.
  if (!complete(got)) return std::nullopt;
  std::array<std::uint8_t, 13> answer{};
  std::copy_n(got.begin(), 13, answer.begin());
  return answer;
}

std::optional<MultiAnswers> exchangeMulti(AdapterPort& port, const ChannelMode& mode) {
  if (!port.selectChannel(mode.channel, mode.type, mode.speedIndex)) return std::nullopt;
  if (!port.checkAdapter()) return std::nullopt;
  auto first = multiRequest(port, {0x04, 0xA0}, 33, Millis(6000), Millis(6000));
  if (!first) return std::nullopt;
  MultiAnswers answers;
  answers.first = std::move(*first);
  if (!hasSecondRequest(mode.type)) return answers;

  port.wait(kBeforeSecondRequest);
  std::optional<std::vector<std::uint8_t>> second;
  if (port.checkAdapter()) {
    // Type 13 asks with {0x03, 0xC0} for 17 bytes, the others with {0x04, 0xC0} for 33. Both get
    // only 300 ms in total and 120 ms for the echo.
    second = mode.type == 13 ? multiRequest(port, {0x03, 0xC0}, 17, Millis(300), Millis(120))
                             : multiRequest(port, {0x04, 0xC0}, 33, Millis(300), Millis(120));
  }
  if (second) {
    answers.second = std::move(*second);
    answers.secondOk = true;
  } else {
    // A failed second request keeps the first answer valid. The second is padded to its expected
    // length with 0xBB, and secondOk stays false.
    answers.second.assign(mode.type == 13 ? 17 : 33, 0xBB);
  }
  return answers;
}

Dv306Outcome exchangeDv306(AdapterPort& port, const ChannelMode& mode,
                           const Dv306Request& request) {
  Dv306Outcome out;
  if (!port.selectChannel(mode.channel, mode.type, mode.speedIndex)) return out;

  if (request.identify) {
    port.purge();
    const std::uint8_t query = kIdentify;
    if (port.send(std::span(&query, 1))) {
      std::vector<std::uint8_t> got;
      port.collect(got, 5, Millis(300));
      // Five bytes: the echoed 0x16, three more and a closing byte accepted by
      // closedByCrcComplement. A failure here does not stop the read below.
      out.identified = got.size() == 5 && got[0] == kIdentify && closedByCrcComplement(got);
    }
  }

  if (request.write) {
    const WriteFrame frame = frameToSend(*request.write);
    port.purge();
    if (port.send(frame)) {
      std::vector<std::uint8_t> got;
      port.collect(got, 14, Millis(450));
      // Only the last of the 14 bytes is checked. After the 13-byte echo, the instrument must send
      // the complement of the frame's byte 12.
      out.writeAccepted = got.size() == 14 && got[13] == static_cast<std::uint8_t>(~frame[12]);
    }
  }

  port.purge();
  if (!port.send(kDv306Read)) return out;
  std::vector<std::uint8_t> got;
  // Bytes before the echo of the request are dropped.
  const auto realign = [](std::vector<std::uint8_t>& b) {
    // Keeps a buffer that is a prefix of the read request, so a partial echo can still grow. For
    // example, 46 E0 46 E0 10 loses two bytes before it matches.
    while (!b.empty()) {
      const std::size_t n = std::min(b.size(), kDv306Read.size());
      if (std::equal(b.begin(), b.begin() + static_cast<long>(n), kDv306Read.begin())) break;
      b.erase(b.begin());
    }
  };
  // 21 bytes: the 3-byte echo, 17 data bytes and the closing byte.
  port.collect(got, 21, Millis(1000), {}, realign);
  if (got.size() == 21 && std::equal(kDv306Read.begin(), kDv306Read.end(), got.begin()) &&
      closedByCrcComplement(got)) {
    std::array<std::uint8_t, 21> answer{};
    std::copy(got.begin(), got.end(), answer.begin());
    out.answer = answer;
  }
  return out;
}

}  // namespace kelm::rs232
