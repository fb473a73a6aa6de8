/*
 * Drives pollChannel, pollCycle and runPort through PollBench against a scripted adapter on the
 * virtual clock. Requests are counted by their bytes, and cache updates by the bench's counting
 * publisher.
 */
#include "rs232opc/poll/port_poller.h"

#include <gtest/gtest.h>

#include "rs232opc/poll/tests/poll_bench.h"

namespace kelm::rs232 {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::closed;
using testing::PollBench;

// The request bytes the scripts match for DV306 reads and identification.
const Bytes kRead{0x46, 0xE0, 0x10};
const Bytes kIdentify{0x16};

// u1 goes little-endian into bytes 11 and 12. For example, 0x0123 gives 0x23 and then 0x01, which
// the write test later reads back.
Bytes dv306Answer(std::uint16_t u1) {
  Bytes b = kRead;
  b.resize(20, 0);
  b[11] = static_cast<std::uint8_t>(u1 & 0xFF);
  b[12] = static_cast<std::uint8_t>(u1 >> 8);
  return closed(b);
}

TEST(PollChannel, SilentChannelAttemptsPerCycle) {
  const struct {
    int type;
    int restarts;
    Bytes request;  // sent once per attempt
    int attempts;
  } cases[] = {
      {5, 3, kRead, 7},  {5, 0, kRead, 4},  {5, 17, kRead, 21},
      {1, 3, {0x55}, 7}, {3, 3, {0x71}, 7}, {12, 0, {0x71}, 4},
  };
  for (const auto& c : cases) {
    PollBench b;
    b.start(
        {{0, 0, 1}, {c.type, 0, 1}}, [](const Bytes&, int) { return Bytes{}; }, c.restarts);
    b.subscribeAll(1);
    EXPECT_FALSE(pollChannel(*b.context, b.record(1)));
    EXPECT_EQ(b.sent(c.request), c.attempts) << c.type << "/" << c.restarts;
    for (const TagRecord& t : b.record(1).tags) {
      EXPECT_EQ(t.quality, opc::kQualityNotConnected) << t.definition.name;
    }
    // All attempts failing still cause only one publish.
    EXPECT_EQ(b.publishes, 1) << "one cache update per channel poll";
  }
}

TEST(PollChannel, SucceedsOnALaterAttempt) {
  PollBench b;
  int reads = 0;
  b.start({{2, 0, 1}}, [&](const Bytes& r, int) {
    if (r != kRead) return Bytes{};
    // The first two reads stay silent and the third answers.
    return ++reads < 3 ? Bytes{} : dv306Answer(25);
  });
  b.subscribeAll(0);
  EXPECT_TRUE(pollChannel(*b.context, b.record(0)));
  EXPECT_EQ(reads, 3);
  // A raw U1 of 25 reads as 2.5.
  EXPECT_EQ(b.record(0).tags[3].value, Variant::r8(2.5));  // U1
  EXPECT_EQ(b.record(0).tags[3].quality, opc::kQualityGood);
  EXPECT_EQ(b.publishes, 1);
}

TEST(PollChannel, IdentificationRetriedNextPoll) {
  PollBench b;
  int identifications = 0;
  b.start({{4, 0, 1}}, [&](const Bytes& r, int) {
    // The first identification stays silent; later ones answer.
    if (r == kIdentify) return ++identifications == 1 ? Bytes{} : closed({0x16, 1, 2, 3});
    return r == kRead ? dv306Answer(10) : Bytes{};
  });
  b.subscribeAll(0);
  // First poll: the identification fails, the read goes ahead.
  EXPECT_TRUE(pollChannel(*b.context, b.record(0)));
  EXPECT_FALSE(b.record(0).identified);
  // A raw 10 reads as 1.0 even though identification failed.
  EXPECT_EQ(b.record(0).tags[3].value, Variant::r8(1.0));
  // Second poll asks again and succeeds; the third does not ask.
  EXPECT_TRUE(pollChannel(*b.context, b.record(0)));
  EXPECT_TRUE(b.record(0).identified);
  EXPECT_TRUE(pollChannel(*b.context, b.record(0)));
  // Two identification requests were sent, across the first two polls only.
  EXPECT_EQ(b.sent(kIdentify), 2);
  EXPECT_EQ(b.sent(kRead), 3);
}

TEST(PollChannel, PendingWriteIsSentAndRepeated) {
  PollBench b;
  std::vector<Bytes> frames;
  // Channel 2 is type 6. The script accepts a 13-byte frame by echoing it with the inverse of its
  // last byte appended, and it asserts that every request is for channel 2.
  b.start({{0, 0, 1}, {0, 0, 1}, {6, 0, 1}}, [&](const Bytes& r, int channel) {
    EXPECT_EQ(channel, 2);
    if (r.size() == 13) {
      frames.push_back(r);
      Bytes reply = r;
      reply.push_back(static_cast<std::uint8_t>(~r[12]));
      return reply;
    }
    if (r == kIdentify) return closed({0x16, 0, 0, 0});
    return r == kRead ? dv306Answer(0x0123) : Bytes{};
  });
  ChannelRecord& rec = b.record(2);
  b.subscribeAll(2);
  // A write before any read: the frame is not complete yet, nothing is sent.
  std::vector<opc::TagIndex> tags{rec.tags[3].handle, rec.tags[0].handle, rec.tags[5].handle};
  std::vector<Variant> values{Variant::r8(-2.5), Variant::r8(1), Variant::r8(999)};
  std::vector<HRESULT> errors(3, S_OK);
  HRESULT master = S_OK;
  EXPECT_EQ(b.space->write({}, tags, values, errors, master), opc::kWriteDone);
  EXPECT_EQ(errors[0], S_OK);
  EXPECT_EQ(errors[1], opc::OPC_E_BADRIGHTS);  // Temperature is read-only
  EXPECT_EQ(errors[2], DISP_E_OVERFLOW);       // beyond the 13-bit field
  EXPECT_TRUE(rec.writePending);
  ASSERT_TRUE(pollChannel(*b.context, rec));
  EXPECT_TRUE(frames.empty());
  // The read completed the frame and kept the written U1 over the read one.
  EXPECT_EQ(rec.frame[0], 0x26);
  EXPECT_EQ(rec.frame[4], 0xE7);
  EXPECT_EQ(rec.frame[5], 0x1F);

  // The frame is now complete and lastWrite was set back, so it goes out at once.
  ASSERT_TRUE(pollChannel(*b.context, rec));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0][3], 0x01);
  EXPECT_EQ(frames[0][4], 0xE7);
  EXPECT_EQ(frames[0][5], 0x1F);
  // Accepted: the next read refreshes U1 from the instrument; no new frame
  // before ten seconds have passed, then the frame goes again.
  EXPECT_EQ(rec.frame[4], 0x23);
  ASSERT_TRUE(pollChannel(*b.context, rec));
  EXPECT_EQ(frames.size(), 1u);
  // After ten seconds the frame repeats, now carrying the refreshed bytes.
  b.bench.clock.advance(10s);
  ASSERT_TRUE(pollChannel(*b.context, rec));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1][4], 0x23);
  EXPECT_EQ(frames[1][5], 0x01);
}

TEST(PollChannel, UnsubscribedOrDisabledCostsNoTraffic) {
  for (int type : {1, 2, 3}) {
    PollBench b;
    b.start({{type, 0, 1}}, [](const Bytes&, int) { return Bytes{}; });
    // With no subscription the poll returns true without traffic. The same holds after subscribing
    // and unsubscribing again, and pollCycle sends nothing while polling is disabled.
    EXPECT_TRUE(pollChannel(*b.context, b.record(0))) << type;
    b.subscribeAll(0);
    b.subscribeAll(0, false);
    EXPECT_TRUE(pollChannel(*b.context, b.record(0))) << type;
    b.subscribeAll(0);
    b.enabled = false;
    pollCycle(*b.context);
    EXPECT_TRUE(b.bench.port->writtenBytes().empty()) << type;
    EXPECT_EQ(b.publishes, 0);
  }
}

TEST(RunPort, CyclesKeepThePeriodAndRefreshStatus) {
  PollBench b;
  // 1500 ms is above cycle()'s 1000 ms floor, so it is used as is.
  b.settings.ports[0].period = 1500;
  b.start({{1, 4, 1}}, [](const Bytes& r, int) {
    return r == Bytes{0x55} ? Bytes{0x55, 0x90, 0x01, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0} : Bytes{};
  });
  b.subscribeAll(0);
  const auto start = b.bench.clock.now();
  int refreshes = 0;
  // Cycles start at 0, 1500 and 3000 ms. The pause ending after 4400 ms sees the stop, so there
  // are three requests and three refreshes.
  b.context->stopping = [&] { return b.bench.clock.now() - start > 4400ms; };
  b.context->statusWatched = [] { return true; };
  b.context->refreshStatus = [&] { ++refreshes; };
  runPort(*b.context);
  const auto written = b.bench.port->written();
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[1].start - written[0].start, 1500ms);
  EXPECT_EQ(written[2].start - written[1].start, 1500ms);
  EXPECT_EQ(refreshes, 3);
  // The second field of the first channel is 4, and Tprod comes out of the scripted answer as
  // 1600.
  EXPECT_EQ(b.record(0).tags[2].value, Variant::r8(1600.0));  // Tprod
}

}  // namespace
}  // namespace kelm::rs232
