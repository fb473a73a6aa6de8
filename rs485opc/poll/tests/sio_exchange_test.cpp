/*
 * Exercises Sio::exchange and listenPass against a MemoryPort on a virtual clock, with a scripted
 * instrument attached that answers each request line. start() builds a Sio whose opener creates
 * the port, moves the instrument into it and keeps raw pointers to both, then opens at speed index
 * 2. The tests check the returned status, the copied data and length, the line posted to the
 * recording sink with its key, error codes, time-out counts, and that listening never transmits.
 */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "platform/serial/memory_port.h"
#include "platform/sysobj/virtual_clock.h"
#include "rs485opc/bus/frame.h"
#include "rs485opc/poll/sio.h"
#include "rs485opc/poll/tests/recording_sink.h"

namespace kelm::rs485 {
namespace {

using namespace std::chrono_literals;
using serial::MemoryPort;

// An instrument on the line: collects a request up to its carriage return,
// then answers with what the test's function gives, after `delay`.
class ScriptedInstrument : public serial::SimDevice {
 public:
  using Reply = std::function<std::string(const std::string& request)>;
  ScriptedInstrument(Reply reply, std::chrono::milliseconds delay)
      : reply_(std::move(reply)), delay_(delay) {}

  // Bytes can arrive in pieces, so the request builds up across calls and each carriage return
  // closes one. The answer is scheduled delay_ after the wire end of that chunk. An empty reply
  // leaves the line silent.
  void onReceive(std::span<const std::uint8_t> bytes, sysobj::Clock::TimePoint wireEnd,
                 serial::SimLine& line) override {
    for (auto b : bytes) {
      request_ += static_cast<char>(b);
      if (b != '\r') continue;
      requests.push_back(request_);
      const std::string answer = reply_(request_);
      request_.clear();
      if (!answer.empty())
        line.send({reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()},
                  wireEnd + delay_);
    }
  }
  std::vector<std::string> requests;

 private:
  Reply reply_;
  std::chrono::milliseconds delay_;
  std::string request_;
};

// Frames the data under the mnemonic's hash as an answer from `address`; corruptChecksum flips the
// low bit of the final byte.
std::string answerFrame(int address, std::string_view mnemonic, std::vector<std::uint8_t> data,
                        bool corruptChecksum = false) {
  auto bytes = *buildFrameBytes(false, address, false, nameHash(mnemonic), data);
  if (corruptChecksum) bytes.back() ^= 1;
  return encodeFrameCharacters(bytes);
}

class SioExchange : public ::testing::Test {
 protected:
  void start(ScriptedInstrument::Reply reply, std::chrono::milliseconds delay = 5ms,
             bool listen = false) {
    // The opener lambda must be copyable for std::function, yet the port needs ownership moved in
    // at open time. The unique_ptr therefore sits in a shared_ptr, and `instrument` stays valid
    // after the move because the object itself stays put.
    auto device = std::make_shared<std::unique_ptr<ScriptedInstrument>>(
        std::make_unique<ScriptedInstrument>(std::move(reply), delay));
    instrument = device->get();
    // Captures this so `memory` points at whichever port the opener made last.
    sio = std::make_unique<Sio>(clock, sink, [this, device](const std::string&) {
      auto port = std::make_unique<MemoryPort>(clock, "COM1");
      port->attach(std::move(*device));
      memory = port.get();
      return serial::OpenResult{serial::Status::Ok, 0, std::move(port)};
    });
    SioSettings s;
    s.speedIndex = 2;  // 9600
    s.listen = listen;
    ASSERT_EQ(sio->open(s), SioPort::kOpened);
  }

  sysobj::VirtualClock clock;
  RecordingSink sink;
  std::unique_ptr<Sio> sio;
  ScriptedInstrument* instrument = nullptr;
  MemoryPort* memory = nullptr;
};

TEST_F(SioExchange, ReadAnsweredWithData) {
  start([](const std::string&) { return answerFrame(16, "rEAd", {0x41, 0x20, 0x00}); });
  std::array<std::uint8_t, 16> data{};
  std::size_t length = 0;
  // A data answer returns 1 and copies three bytes with length 3.
  EXPECT_EQ(sio->exchange("rEAd", true, 16, false, data, length), 1);
  ASSERT_EQ(length, 3u);
  EXPECT_EQ(data[0], 0x41);
  EXPECT_EQ(data[1], 0x20);
  ASSERT_EQ(instrument->requests.size(), 1u);
  EXPECT_EQ(instrument->requests[0], "#HGHGONOKVKHN\r");
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_NE(sink.lines[0].first.find("COM1: адрес 16(8) чтение команда(rEAd) параметры("),
            std::string::npos)
      << sink.lines[0].first;
  EXPECT_NE(sink.lines[0].first.find("<<"), std::string::npos);
  // The sink key is the address shifted left by six, 16 << 6 = 1024.
  EXPECT_EQ(sink.lines[0].second, static_cast<std::int32_t>(16 << 6));
  EXPECT_EQ(sio->consecutiveTimeouts(), 0);
}

TEST_F(SioExchange, SilenceTimesOutAfterTheAnswerTime) {
  start([](const std::string&) { return std::string(); });
  std::array<std::uint8_t, 16> data{};
  std::size_t length = 0;
  const auto before = clock.now();
  EXPECT_EQ(sio->exchange("dEv", true, 16, false, data, length), 0);
  EXPECT_EQ(length, 0u);
  const auto txEnd = memory->written().back().start + 2ms;  // post-transmission delay
  // 160 + 336000 / 9600 = 195 ms after the end of transmission.
  EXPECT_GE(clock.now() - txEnd, 195ms);
  EXPECT_LT(clock.now() - txEnd, 197ms);
  EXPECT_GT(clock.now() - before, 195ms);
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_NE(sink.lines[0].first.find("D(2),RSz(0)={}timeout\r\n"), std::string::npos)
      << sink.lines[0].first;
  // The time-out counter goes from 0 to 1 after this single silent exchange.
  EXPECT_EQ(sio->consecutiveTimeouts(), 1);
}

// Each malformed answer is treated as no answer: exchange returns 0 and the log line ends in a
// time-out.
TEST_F(SioExchange, BrokenAnswersAreIgnoredAndTimeOut) {
  struct Case {
    const char* what;
    std::string answer;
  };
  const Case cases[] = {
      {"bad checksum", answerFrame(16, "rEAd", {1, 2}, true)},
      {"count does not match", "#HGHIONOKGHHIGHGHGH\r"},
      {"nine data bytes", answerFrame(16, "rEAd", {1, 2, 3, 4, 5, 6, 7, 8, 9})},
      {"stray character", answerFrame(16, "rEAd", {1, 2}).insert(5, "x")},
  };
  for (const auto& c : cases) {
    // Each pass calls start again, which replaces sio and its port with a fresh instrument.
    start([&](const std::string&) { return c.answer; });
    std::array<std::uint8_t, 16> data{};
    std::size_t length = 0;
    EXPECT_EQ(sio->exchange("rEAd", true, 16, false, data, length), 0) << c.what;
    EXPECT_NE(sink.lines.back().first.find("}timeout"), std::string::npos) << c.what;
  }
}

// The preloaded two bytes are the payload of a write, since the read flag is false. An "n.Err"
// answer ends the exchange with 0 and leaves its code 0x05 in errorCode.
TEST_F(SioExchange, InstrumentErrorEndsWithItsCode) {
  start([](const std::string&) { return answerFrame(16, "n.Err", {0x05}); });
  std::array<std::uint8_t, 16> data{0x00, 0x01};
  std::size_t length = 2;
  EXPECT_EQ(sio->exchange("DCNT", false, 16, false, data, length), 0);
  EXPECT_EQ(sio->errorCode(), 0x05);
  EXPECT_NE(sink.lines.back().first.find("n.Err=0x"), std::string::npos);
  EXPECT_NE(sink.lines.back().first.find("запись"), std::string::npos);
}

// A frame carrying 9 is queued before the request. The exchange must discard it and return the
// fresh answer 7.
TEST_F(SioExchange, StaleInputIsDiscardedBeforeTheRequest) {
  start([](const std::string&) { return answerFrame(16, "rEAd", {7}); });
  const std::string stale = answerFrame(16, "rEAd", {9});
  memory->deliverNow({reinterpret_cast<const std::uint8_t*>(stale.data()), stale.size()});
  clock.advance(50ms);
  std::array<std::uint8_t, 16> data{};
  std::size_t length = 0;
  EXPECT_EQ(sio->exchange("rEAd", true, 16, false, data, length), 1);
  ASSERT_EQ(length, 1u);
  EXPECT_EQ(data[0], 7) << "the answer is the new one, not what was queued";
}

// In listen mode another master's request and the answer arrive 3 ms later. listenPass must write
// nothing and store the answer data in the cache under the mnemonic and address.
TEST_F(SioExchange, ListenPassFillsTheCacheAndNeverTransmits) {
  start([](const std::string&) { return std::string(); }, 5ms, true);
  memory->clearRecord();
  // Another master's request and the instrument's answer, then silence.
  const auto request =
      encodeFrameCharacters(*buildFrameBytes(false, 16, true, nameHash("rEAd"), {}));
  const auto answer = answerFrame(16, "rEAd", {0x12, 0x34});
  const std::string traffic = request + answer;
  memory->deliver({reinterpret_cast<const std::uint8_t*>(traffic.data()), traffic.size()},
                  clock.now() + 3ms);
  sio->listenPass();
  EXPECT_TRUE(memory->writtenBytes().empty());
  const auto heard = sio->listenCache().lookup("rEAd", 16, false, -1);
  ASSERT_TRUE(heard.has_value());
  EXPECT_EQ(heard->data, (std::vector<std::uint8_t>{0x12, 0x34}));
}

}  // namespace
}  // namespace kelm::rs485
