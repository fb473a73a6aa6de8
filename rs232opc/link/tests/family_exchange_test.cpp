/*
 * Runs the three family exchanges against scripted adapters that answer only the requests they
 * recognize. The DV306 cases cover realignment onto the read's echo, refusal of damaged reads, a
 * read that still happens when identification fails, and the write frame with its acknowledgement.
 * The others cover DV123's answer on its channel and the multi family's request order and
 * fallback.
 */
#include "rs232opc/link/family_exchange.h"

#include <gtest/gtest.h>

#include "rs232opc/link/tests/scripted_adapter.h"

namespace kelm::rs232 {
namespace {

using namespace std::chrono_literals;
using testing::Bench;
using testing::Bytes;
using testing::closed;

const Bytes kRead{0x46, 0xE0, 0x10};

// A DV306 read answer from its echo: 17 data bytes and the closing byte.
Bytes dv306Answer(std::uint8_t fill) {
  Bytes b = kRead;
  for (int i = 0; i < 17; ++i) b.push_back(static_cast<std::uint8_t>(fill + i));
  // 3 echo bytes, 17 data bytes and the closing byte make the 21 that exchangeDv306 requires.
  return closed(b);
}

TEST(Dv306Exchange, ReadRealignsOnTheEcho) {
  const struct {
    Bytes before;  // stray bytes in front of the answer
    bool ok;
  } cases[] = {{{}, true}, {{0x00, 0xFF}, true}, {{0x46, 0x46}, true}, {{0x46, 0xE0}, true}};
  for (const auto& c : cases) {
    Bench bench;
    AdapterPort port(bench.makePort([&](const Bytes& request, int) {
      if (request != kRead) return Bytes{};
      Bytes reply = c.before;
      const Bytes answer = dv306Answer(0x20);
      reply.insert(reply.end(), answer.begin(), answer.end());
      return reply;
    }),
                     bench.clock, {});
    // An empty request skips identification and writing, so the read is the only request sent.
    const Dv306Outcome out = exchangeDv306(port, {2, 5, 0}, {});
    ASSERT_EQ(out.answer.has_value(), c.ok) << c.before.size();
    // Index 3 is the first data byte, the fill 0x20, which shows the stray bytes were dropped.
    EXPECT_EQ((*out.answer)[3], 0x20);
    EXPECT_EQ((*out.answer)[20], dv306Answer(0x20)[20]);
  }
}

TEST(Dv306Exchange, BadAnswersAreRefused) {
  const struct {
    const char* what;
    std::function<Bytes()> reply;
  } cases[] = {
      {"wrong closing byte",
       [] {
         Bytes a = dv306Answer(0x20);
         a.back() ^= 1;
         return a;
       }},
      {"short",
       [] {
         Bytes a = dv306Answer(0x20);
         a.pop_back();
         return a;
       }},
      {"no echo", [] { return Bytes(21, 0x11); }},
  };
  for (const auto& c : cases) {
    Bench bench;
    AdapterPort port(
        bench.makePort([&](const Bytes& r, int) { return r == kRead ? c.reply() : Bytes{}; }),
        bench.clock, {});
    // In the no-echo case realign drops every byte, so nothing is held when the 1000 ms run out.
    EXPECT_FALSE(exchangeDv306(port, {0, 2, 0}, {}).answer.has_value()) << c.what;
  }
}

TEST(Dv306Exchange, IdentificationFailureStillReads) {
  const struct {
    Bytes identity;
    bool identified;
  } cases[] = {{closed({0x16, 1, 2, 3}), true},
               {{0x16, 1, 2, 3, 0}, false},
               {{}, false},
               {closed({0x17, 1, 2, 3}), false}};
  // Identification fails on a wrong closing byte, on silence, or on a 0x17 echo even with a
  // correct closing byte, yet the read succeeds each time.
  for (const auto& c : cases) {
    Bench bench;
    AdapterPort port(bench.makePort([&](const Bytes& r, int) {
      if (r == Bytes{0x16}) return c.identity;
      return r == kRead ? dv306Answer(0) : Bytes{};
    }),
                     bench.clock, {});
    const Dv306Outcome out = exchangeDv306(port, {0, 4, 0}, {true, std::nullopt});
    EXPECT_EQ(out.identified, c.identified);
    EXPECT_TRUE(out.answer.has_value());
  }
}

TEST(Dv306Exchange, WriteFrameAndItsAcknowledgement) {
  // What is sent is checked against fixed values at bytes 0-2 and against the fields set here at
  // bytes 4-5.
  WriteFrame frame{};
  frame[0] = kWriteFrameStart;
  frame[3] = 0x01;
  frame[4] = 0xE7;
  frame[5] = 0x1F;
  const struct {
    bool ack;
    bool accepted;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    Bench bench;
    Bytes sent;
    AdapterPort port(bench.makePort([&](const Bytes& r, int channel) {
      if (r.size() == 13) {
        sent = r;
        // The scripted adapter counts DTR pulses, so channel 6 shows the write followed selection
        // of the mode's channel.
        EXPECT_EQ(channel, 6);
        Bytes reply = r;  // the echo, then the instrument's byte
        // A refusal sends byte 12 unchanged, which never equals its complement.
        reply.push_back(static_cast<std::uint8_t>(c.ack ? ~r[12] : r[12]));
        return reply;
      }
      return r == kRead ? dv306Answer(0) : Bytes{};
    }),
                     bench.clock, {});
    const Dv306Outcome out = exchangeDv306(port, {6, 2, 0}, {false, frame});
    EXPECT_EQ(out.writeAccepted, c.accepted);
    ASSERT_EQ(sent.size(), 13u);
    EXPECT_EQ(sent[0], 0x26);
    EXPECT_EQ(sent[1], 0xA0);
    EXPECT_EQ(sent[2], 0x09);
    EXPECT_EQ(sent[4], 0xE7);
    EXPECT_EQ(sent[5], 0x1F);
    // Byte 12 is the CRC of the bytes before it: its complement closes them.
    EXPECT_EQ(closed(Bytes(sent.begin(), sent.begin() + 12)).back(),
              static_cast<std::uint8_t>(~sent[12]));
  }
}

TEST(Dv123Exchange, AnswerOnItsChannel) {
  const Bytes answer{0x55, 0x90, 0x01, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const struct {
    Bytes reply;
    bool ok;
  } cases[] = {
      {answer, true}, {Bytes(answer.begin(), answer.end() - 1), false}, {Bytes(13, 0x54), false}};
  for (const auto& c : cases) {
    Bench bench;
    AdapterPort port(bench.makePort([&](const Bytes& r, int channel) {
      EXPECT_EQ(channel, 3);
      return r == Bytes{0x55} ? c.reply : Bytes{};
    }),
                     bench.clock, {});
    const auto got = exchangeDv123(port, {3, 1, 4});
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(Bytes(got->begin(), got->end()), answer);
    }
  }
}

TEST(MultiExchange, FirstAndSecondRequests) {
  const struct {
    int type;
    bool secondAnswers;
    Bytes secondRequest;
    std::size_t secondLength;
  } cases[] = {{3, false, {}, 0},
               {12, true, {0x04, 0xC0}, 33},  // 1200 baud: longer than its 300 ms
               {13, true, {0x03, 0xC0}, 17},
               {14, false, {0x04, 0xC0}, 33}};
  // Type 3 makes no second request. Type 14's second request gets only its echo back, so it falls
  // back to 33 bytes of 0xBB with secondOk false.
  for (const auto& c : cases) {
    Bench bench;
    AdapterPort port(bench.makePort([&](const Bytes& r, int) {
      // Every adapter check is answered ready.
      if (r == Bytes{0x71}) return Bytes{0x55};
      Bytes reply = r;
      if (r == Bytes{0x04, 0xA0}) {
        reply.resize(2 + 33, 0x11);
      } else if (c.secondAnswers && r == c.secondRequest) {
        reply.resize(2 + c.secondLength, 0x22);
      }
      return reply;
    }),
                     bench.clock, {});
    const auto got = exchangeMulti(port, {0, c.type, 0});
    ASSERT_TRUE(got.has_value()) << c.type;
    EXPECT_EQ(got->first, Bytes(33, 0x11));
    EXPECT_EQ(got->secondOk, c.secondAnswers) << c.type;
    EXPECT_EQ(got->second, Bytes(c.secondLength, c.secondAnswers ? 0x22 : 0xBB)) << c.type;
    std::vector<Bytes> requests;
    for (const auto& seen : bench.adapter->requests) requests.push_back(seen.request);
    // Each request is preceded by its own adapter check.
    std::vector<Bytes> expected{{0x71}, {0x04, 0xA0}};
    if (c.secondLength) {
      expected.push_back({0x71});
      expected.push_back(c.secondRequest);
    }
    EXPECT_EQ(requests, expected) << c.type;
  }
}

TEST(MultiExchange, NoAdapterNoRequest) {
  Bench bench;
  AdapterPort port(bench.makePort([](const Bytes&, int) { return Bytes{}; }), bench.clock, {});
  // The adapter check times out, so no request follows it.
  EXPECT_FALSE(exchangeMulti(port, {0, 3, 0}).has_value());
  ASSERT_EQ(bench.adapter->requests.size(), 1u);
  EXPECT_EQ(bench.adapter->requests[0].request, (Bytes{0x71}));
}

}  // namespace
}  // namespace kelm::rs232
