/*
 * Tests the toolkit service through its public functions and through clients made by the test
 * fixture. The tests cover creation limits, item-ID uniqueness with and without case folding,
 * capacity and access checks, and cache updates as clients read them. They also cover shutdown
 * while clients are connected or a callback is running, and the lines the toolkit writes to a
 * routed log. Most tests pair a `Service` with a `Recorder`-backed driver, so each test can check
 * which callbacks ran and in what order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/sysobj/event.h"

#include "opcframe/toolkit/tests/toolkit_fixture.h"
#include "opcframe/toolkit/toolkit_log.h"
#include "platform/text/read_all.h"

namespace kelm::opc {
namespace {

using testing::makeClient;
using testing::Recorder;
using testing::recordingDriver;

// A zero capacity and a NUL separator are each rejected with EINVAL. A capacity of 1 is already
// enough for a service.
TEST(Service, CreateRejectsZeroCapacityAndSeparator) {
  std::shared_ptr<Service> s;
  EXPECT_EQ(loCreate(s, Driver{}, 0), EINVAL);
  Driver noSeparator;
  noSeparator.branchSeparator = '\0';
  EXPECT_EQ(loCreate(s, noSeparator, 10), EINVAL);
  EXPECT_EQ(loCreate(s, Driver{}, 1), 0);
  ASSERT_NE(s, nullptr);
}

// `recordingDriver` sets `kDriverIgnoreCase` by default, so the IDs below collide regardless of
// case.
TEST(Service, ItemIdsAreUniqueWithoutRegardToCase) {
  Recorder r;
  std::shared_ptr<Service> s;
  ASSERT_EQ(loCreate(s, recordingDriver(r), 10), 0);
  TagIndex first = 0, other = 0;
  ASSERT_EQ(loAddRealTag(*s, &first, "Status/active", kAccessReadWrite, Variant::boolean(true)), 0);
  EXPECT_NE(first, 0u);
  struct Case {
    const char* id;
    int result;
  };
  // An empty ID and an ID with an empty level between two separators ("Com1//x") are both invalid.
  // "Status/active2" is only a longer name, so it counts as a distinct ID.
  const Case cases[] = {
      {"STATUS/ACTIVE", EEXIST},
      {"status/Active", EEXIST},
      {"Status/active2", 0},
      {"Com1/Канал", 0},
      {"COM1/КАНАЛ", EEXIST},  // Cyrillic folds too
      {"", EINVAL},
      {"Com1//x", EINVAL},
  };
  // Every case writes into the same `other` index. Streaming `c.id` names the failing case in the
  // test output.
  for (const Case& c : cases) {
    EXPECT_EQ(loAddRealTag(*s, &other, c.id, kAccessRead, Variant::r8(0)), c.result) << c.id;
  }

  auto client = makeClient(*s);
  ASSERT_NE(client, nullptr);
  ItemInfo info;
  // The lookup is spelled in mixed case and still resolves to `first`. The canonical type comes
  // from the initial `Variant::boolean`, which gives VT_BOOL.
  ASSERT_EQ(client->lookup("sTaTuS/AcTiVe", info), S_OK);
  EXPECT_EQ(info.tag, first);
  EXPECT_EQ(info.itemId, "Status/active");  // keeps the case it was added with
  EXPECT_EQ(info.canonicalType, VT_BOOL);
  EXPECT_EQ(info.access, kAccessReadWrite);
}

// `Driver{}` leaves `flags` at 0, so "A/x" and "a/X" become two separate tags.
TEST(Service, CaseMattersWithoutTheFlag) {
  std::shared_ptr<Service> s;
  ASSERT_EQ(loCreate(s, Driver{}, 10), 0);
  TagIndex a = 0, b = 0;
  EXPECT_EQ(loAddRealTag(*s, &a, "A/x", kAccessRead, Variant::i4(0)), 0);
  EXPECT_EQ(loAddRealTag(*s, &b, "a/X", kAccessRead, Variant::i4(0)), 0);
  EXPECT_NE(a, b);
}

// Capacity is 2. The refused access-0 add takes no slot, so the next two adds fill the service and
// the third gets ENOSPC.
TEST(Service, CapacityAndAccessLimits) {
  std::shared_ptr<Service> s;
  ASSERT_EQ(loCreate(s, Driver{}, 2), 0);
  TagIndex t = 0;
  EXPECT_EQ(loAddRealTag(*s, &t, "a", 0, Variant::i4(0)), EINVAL);  // no access at all
  EXPECT_EQ(loAddRealTag(*s, &t, "a", kAccessRead, Variant::i4(0)), 0);
  // The range 0..100 given here is what `lookup` later reports through `hasRange` and `high`.
  EXPECT_EQ(loAddRealTag_a(*s, &t, "b", kAccessReadWrite, Variant::r8(0), 0, 100), 0);
  EXPECT_EQ(loAddRealTag(*s, &t, "c", kAccessRead, Variant::i4(0)), ENOSPC);
  EXPECT_EQ(loTagCount(*s), 2u);

  auto client = makeClient(*s);
  ItemInfo info;
  ASSERT_EQ(client->lookup("b", info), S_OK);
  EXPECT_TRUE(info.hasRange);
  EXPECT_DOUBLE_EQ(info.high, 100.0);
}

TEST(Service, CacheUpdatesReachClientsWithTimeAndQuality) {
  std::shared_ptr<Service> s;
  ASSERT_EQ(loCreate(s, Driver{}, 10), 0);
  TagIndex pv = 0, sp = 0;
  // `pv` starts with `kQualityNotConnected`, while `sp` takes the default good quality. The first
  // read shows that each initial quality reaches the cache.
  ASSERT_EQ(loAddRealTag(*s, &pv, "Dev/PV", kAccessRead, Variant::r8(0), kQualityNotConnected), 0);
  ASSERT_EQ(loAddRealTag(*s, &sp, "Dev/SP", kAccessReadWrite, Variant::r8(0)), 0);
  auto client = makeClient(*s);

  std::vector<TagValue> values;
  const TagIndex both[] = {pv, sp};
  ASSERT_EQ(client->read(both, {}, values), S_OK);
  EXPECT_EQ(values[0].quality, kQualityNotConnected);
  EXPECT_EQ(values[1].quality, kQualityGood);

  // The two stamps differ, so the reads below can tell a record's own time from the `now` that
  // loCacheUpdate assigns.
  const FileTime stamped{133'000'000'000'000'000ull};
  const FileTime now{133'000'000'500'000'000ull};
  const TagValue records[] = {
      {Variant::r8(21.5), stamped, S_OK, kQualityGood, pv},
      {Variant::r8(7.0), FileTime{}, S_OK, kQualitySensorFailure, sp},  // no time: gets `now`
  };
  ASSERT_EQ(loCacheUpdate(*s, records, now), 0);

  values.clear();
  ASSERT_EQ(client->read(both, {}, values), S_OK);
  EXPECT_EQ(values[0].value, Variant::r8(21.5));
  EXPECT_EQ(values[0].timestamp, stamped);
  EXPECT_EQ(values[0].quality, kQualityGood);
  EXPECT_EQ(values[1].value, Variant::r8(7.0));
  EXPECT_EQ(values[1].timestamp, now);
  EXPECT_EQ(values[1].quality, kQualitySensorFailure);
}

// Tag 999 was never added and tag 0 is never valid. Both records are refused, yet the valid middle
// record is still stored and the call returns EINVAL.
TEST(Service, CacheUpdateWithAnUnknownTagStoresTheRest) {
  std::shared_ptr<Service> s;
  ASSERT_EQ(loCreate(s, Driver{}, 10), 0);
  TagIndex t = 0;
  ASSERT_EQ(loAddRealTag(*s, &t, "x", kAccessRead, Variant::i4(0)), 0);
  const TagValue records[] = {{Variant::i4(5), {}, S_OK, kQualityGood, 999},
                              {Variant::i4(6), {}, S_OK, kQualityGood, t},
                              {Variant::i4(7), {}, S_OK, kQualityGood, 0}};
  EXPECT_EQ(loCacheUpdate(*s, records, fileTimeNow()), EINVAL);
  auto client = makeClient(*s);
  std::vector<TagValue> values;
  const TagIndex one[] = {t};
  ASSERT_EQ(client->read(one, {}, values), S_OK);
  EXPECT_EQ(values[0].value, Variant::i4(6));
}

// Client `a` has an active tag and a change listener. Client `b` has neither, so the test checks
// shutdown on both kinds of client.
TEST(Service, DestroyWithLiveClientsShutsThemDown) {
  Recorder r;
  std::shared_ptr<Service> s;
  ASSERT_EQ(loCreate(s, recordingDriver(r), 10), 0);
  TagIndex t = 0;
  ASSERT_EQ(loAddRealTag(*s, &t, "x", kAccessReadWrite, Variant::i4(0)), 0);
  auto a = makeClient(*s, &r);
  auto b = makeClient(*s, &r);
  int woken = 0;
  a->setChangeListener([&] { ++woken; });
  const TagIndex one[] = {t};
  ASSERT_EQ(a->activate(one), S_OK);
  EXPECT_EQ(woken, 1);  // the initial value
  // Clearing the activation report here means the later emptiness check sees only reports made
  // after destroy.
  r.takeSubscribes();
  EXPECT_EQ(loClientCount(*s), 2u);

  ASSERT_EQ(loServiceDestroy(*s), 0);
  EXPECT_EQ(woken, 2);  // told of the shutdown
  EXPECT_EQ(a->state(), ClientState::Shutdown);
  std::vector<TagValue> values;
  EXPECT_EQ(a->read(one, {}, values), OPC_E_SHUTDOWN);
  std::vector<HRESULT> errors;
  const Variant v[] = {Variant::i4(1)};
  EXPECT_EQ(b->write(one, v, errors), OPC_E_SHUTDOWN);
  EXPECT_EQ(a->activate(one), OPC_E_SHUTDOWN);
  EXPECT_EQ(a->takeChanges(values), 0u);

  // Releasing after the service is gone calls no server code.
  a->release();
  // Dropping the last reference to `b` must not reach the release callback either, just like the
  // explicit `a->release()` above.
  b.reset();
  EXPECT_TRUE(r.takeSubscribes().empty());
  EXPECT_TRUE(r.released.empty());
  EXPECT_TRUE(r.writes.empty());

  // Once destroyed, the service also refuses new tags, a second destroy and new clients.
  TagIndex late = 0;
  EXPECT_EQ(loAddRealTag(*s, &late, "y", kAccessRead, Variant::i4(0)), ESHUTDOWN);
  EXPECT_EQ(loServiceDestroy(*s), EALREADY);
  std::shared_ptr<Client> none;
  EXPECT_EQ(loClientCreate_agg(*s, nullptr, &none, {}, {}, {}), ESHUTDOWN);
}

// Destroy must block until a write callback running on another thread has returned.
TEST(Service, DestroyWaitsForARunningCallback) {
  std::shared_ptr<Service> s;
  Driver d;
  std::atomic<bool> inside{false};
  std::atomic<bool> finished{false};
  sysobj::Event proceed;
  d.writeTags = [&](const CallContext&, std::span<const TagIndex>, std::span<const Variant>,
                    std::span<HRESULT>, HRESULT&) {
    inside = true;
    // The five-second limit keeps a broken destroy from hanging the test forever.
    proceed.waitFor(std::chrono::seconds(5));
    finished = true;
    return kWriteDone;
  };
  ASSERT_EQ(loCreate(s, d, 4), 0);
  TagIndex t = 0;
  ASSERT_EQ(loAddRealTag(*s, &t, "x", kAccessReadWrite, Variant::i4(0)), 0);
  auto client = makeClient(*s);
  std::thread writer([&] {
    std::vector<HRESULT> errors;
    const TagIndex one[] = {t};
    const Variant v[] = {Variant::i4(1)};
    client->write(one, v, errors);
  });
  while (!inside) std::this_thread::yield();
  std::thread releaser([&] {
    // The 50 ms delay lets destroy start waiting before the callback is released.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    proceed.set();
  });
  EXPECT_EQ(loServiceDestroy(*s), 0);
  EXPECT_TRUE(finished.load());  // destroy returned only after the callback ended
  writer.join();
  releaser.join();
}

// A subscribe callback that destroys its own service gets EDEADLK. The service stays usable, and
// the later destroy from outside succeeds.
TEST(Service, DestroyFromInsideACallbackIsRefused) {
  std::shared_ptr<Service> s;
  Driver d;
  int inner = 0;
  Service* self = nullptr;
  d.subscribe = [&](const CallContext&, int, std::span<const TagIndex>) {
    inner = loServiceDestroy(*self);
  };
  ASSERT_EQ(loCreate(s, d, 4), 0);
  // `self` is set only after creation, because the callback captures it by reference and runs only
  // on `activate`.
  self = s.get();
  TagIndex t = 0;
  ASSERT_EQ(loAddRealTag(*s, &t, "x", kAccessRead, Variant::i4(0)), 0);
  auto client = makeClient(*s);
  const TagIndex one[] = {t};
  ASSERT_EQ(client->activate(one), S_OK);
  EXPECT_EQ(inner, EDEADLK);
  EXPECT_EQ(loServiceDestroy(*s), 0);
}

// Routed to a log, the toolkit's own lines arrive there: the service, its
// clients, what it refused. Unrouted again, nothing more is written.
TEST(Service, ItsOwnLinesReachTheRoutedLog) {
  // The log is opened at the debug level so lines of every level are kept.
  const auto kitLog = log::Log::open("toolkit-lines", log::kDebug);
  loSetLog(kitLog);
  std::shared_ptr<Service> s;
  ASSERT_EQ(loCreate(s, Driver{}, 1), 0);
  TagIndex tag = 0;
  // A successful add writes no line, which the `false` case for "loAddRealTag(Com1/PV)" checks.
  ASSERT_EQ(loAddRealTag(*s, &tag, "Com1/PV", kAccessRead, Variant::r8(0)), 0);
  EXPECT_EQ(loAddRealTag(*s, &tag, "Com1/SP", kAccessRead, Variant::r8(0)), ENOSPC);
  const TagValue unknown[] = {{Variant::r8(1), {}, S_OK, kQualityGood, 99}};
  EXPECT_EQ(loCacheUpdate(*s, unknown, fileTimeNow()), EINVAL);
  auto client = testing::makeClient(*s, nullptr, "operator");
  client->release();
  // `kept` is never released, so it is the one client counted as shut down, and no "client 2
  // released" line appears.
  auto kept = testing::makeClient(*s, nullptr, "night shift");
  ASSERT_EQ(loServiceDestroy(*s), 0);
  loSetLog(nullptr);
  std::shared_ptr<Service> unrouted;
  // This service is created after the route was cleared, so its creation line must not reach the
  // file.
  ASSERT_EQ(loCreate(unrouted, Driver{}, 7), 0);

  std::ifstream in(kitLog->path());
  const std::string text = kelm::text::readAll(in);
  const struct {
    const char* line;
    bool present;
  } cases[] = {
      {"loCreate: service for 1 tags, refresh 100 ms", true},
      {"loAddRealTag(Com1/SP) refused: the tag capacity is used up", true},
      {"loAddRealTag(Com1/PV)", false},
      {"loCacheUpdate: records for unknown tags were dropped", true},
      {"client 1 created (user \"operator\")", true},
      {"client 1 released", true},
      {"client 2 created (user \"night shift\")", true},
      {"client 2 released", false},
      {"loServiceDestroy: 1 clients shut down", true},
      {"loCreate: service for 7 tags", false},
  };
  // On failure, the whole log text is printed after the expected line.
  for (const auto& c : cases)
    EXPECT_EQ(text.find(c.line) != std::string::npos, c.present) << c.line << "\n" << text;
}

}  // namespace
}  // namespace kelm::opc
