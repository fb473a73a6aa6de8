#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "opcframe/toolkit/tests/toolkit_fixture.h"

namespace kelm::opc {
namespace {

// Clients on several threads activate and deactivate the same tags while a
// poll thread updates them. The server must hear of each tag as active,
// inactive, active, ... strictly alternating, and inactive at the end.
TEST(ToolkitConcurrency, ActivationReportsAlternatePerTag) {
  std::mutex mutex;
  std::map<TagIndex, std::vector<int>> reports;
  Driver driver;
  driver.subscribe = [&](const CallContext&, int count, std::span<const TagIndex> tags) {
    // A server takes its own lock here and may wait for it a while.
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    std::lock_guard lock(mutex);
    for (TagIndex t : tags) reports[t].push_back(count > 0 ? 1 : -1);
  };
  std::shared_ptr<Service> service;
  ASSERT_EQ(loCreate(service, driver, 8), 0);
  std::vector<TagIndex> tags(8);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    ASSERT_EQ(
        loAddRealTag(*service, &tags[i], "t" + std::to_string(i), kAccessRead, Variant::i4(0)), 0);
  }

  std::atomic<bool> done{false};
  std::thread poller([&] {
    std::int32_t v = 0;
    while (!done) {
      for (TagIndex t : tags) {
        const TagValue r[] = {{Variant::i4(++v), {}, S_OK, kQualityGood, t}};
        loCacheUpdate(*service, r, fileTimeNow());
      }
    }
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      auto client = testing::makeClient(*service);
      std::atomic<int> wakes{0};
      client->setChangeListener([&] { ++wakes; });
      std::mt19937 random(static_cast<unsigned>(w));
      std::vector<TagValue> changes;
      for (int i = 0; i < 1500; ++i) {
        const TagIndex one[] = {tags[random() % tags.size()]};
        if (random() % 2 == 0) {
          client->activate(one);
        } else {
          client->deactivate(one);
        }
        changes.clear();
        client->takeChanges(changes);
      }
      client->release();  // withdraws whatever is still active
    });
  }
  for (auto& t : workers) t.join();
  done = true;
  poller.join();

  for (const auto& [tag, sequence] : reports) {
    ASSERT_FALSE(sequence.empty());
    for (std::size_t i = 0; i < sequence.size(); ++i) {
      ASSERT_EQ(sequence[i], i % 2 == 0 ? 1 : -1) << "tag " << tag << " report " << i;
    }
    EXPECT_EQ(sequence.back(), -1) << "tag " << tag;
  }
  EXPECT_EQ(loServiceDestroy(*service), 0);
}

}  // namespace
}  // namespace kelm::opc
