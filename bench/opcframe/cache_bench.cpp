// What one value change costs from the poll thread's loCacheUpdate to a
// client holding it in hand (takeChanges), with 10,000 items active per
// client; and what a client's read of 100 items costs.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opcframe/toolkit/client.h"
#include "opcframe/toolkit/toolkit.h"

namespace {

using namespace kelm;
using namespace kelm::opc;

constexpr std::size_t kTags = 10'000;

// One service with 10,000 readable real tags and `clientCount` clients, each active on every tag
// and already drained.
struct Space {
  std::shared_ptr<Service> service;
  std::vector<TagIndex> tags;
  std::vector<std::shared_ptr<Client>> clients;

  explicit Space(int clientCount) {
    Driver driver;
    driver.flags = kDriverIgnoreCase;
    loCreate(service, driver, kTags);
    for (std::size_t i = 0; i < kTags; ++i) {
      TagIndex t = 0;
      // E.g. i = 4237 gives "Com5/Dev(8bit adr=23)/P7": 10 ports of 100 devices of 10 parameters,
      // so every id is distinct.
      const std::string id = "Com" + std::to_string(i / 1000 + 1) +
                             "/Dev(8bit adr=" + std::to_string(i / 10 % 100) + ")/P" +
                             std::to_string(i % 10);
      loAddRealTag(*service, &t, id, kAccessRead, Variant::r8(0));
      tags.push_back(t);
    }
    for (int c = 0; c < clientCount; ++c) {
      std::shared_ptr<Client> client;
      loClientCreate_agg(*service, nullptr, &client, {}, {}, {});
      // Activating queues the initial values; taking them here starts each benchmark with empty
      // queues.
      client->activate(tags);
      std::vector<TagValue> initial;
      client->takeChanges(initial);
      clients.push_back(client);
    }
  }
  ~Space() {
    // Clients are released before the service is destroyed.
    clients.clear();
    loServiceDestroy(*service);
  }
};

// range(0): clients, range(1): records per loCacheUpdate call.
void BM_ChangeToClient(benchmark::State& state) {
  // With 0 clients only the cache update itself is timed.
  Space space(static_cast<int>(state.range(0)));
  const auto batch = static_cast<std::size_t>(state.range(1));
  std::vector<TagValue> records(batch);
  std::vector<TagValue> drained;
  std::size_t next = 0;
  double value = 0;
  for (auto _ : state) {
    for (auto& r : records) {
      // The value grows every time, so each record is a real change; tags are taken round-robin
      // through all 10,000.
      r = {Variant::r8(value += 1), {}, S_OK, kQualityGood, space.tags[next]};
      next = (next + 1) % kTags;
    }
    loCacheUpdate(*space.service, records, fileTimeNow());
    for (auto& client : space.clients) {
      drained.clear();
      client->takeChanges(drained);
    }
    benchmark::DoNotOptimize(drained.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(1));
}
// 3 client counts x 2 batch sizes: six runs.
BENCHMARK(BM_ChangeToClient)->ArgsProduct({{0, 1, 4}, {1, 32}});

// A poll thread's update until a client thread, woken by its change
// listener, holds the value: the delay an OPC UA subscription adds.
void BM_UpdateToWokenClient(benchmark::State& state) {
  Space space(1);
  Client& client = *space.clients[0];
  std::mutex mutex;
  std::condition_variable changed, taken;
  bool pending = false;
  bool stop = false;
  std::uint64_t seen = 0;
  client.setChangeListener([&] {
    std::lock_guard lock(mutex);
    pending = true;
    changed.notify_one();
  });
  std::thread consumer([&] {
    std::vector<TagValue> out;
    std::unique_lock lock(mutex);
    while (true) {
      // `pending` is cleared under the lock before takeChanges, so a change signalled while taking
      // is not lost: the next wait sees it.
      changed.wait(lock, [&] { return pending || stop; });
      if (stop) return;
      pending = false;
      // takeChanges runs unlocked, so the listener can take the mutex meanwhile.
      lock.unlock();
      out.clear();
      const std::size_t n = client.takeChanges(out);
      lock.lock();
      seen += n;
      taken.notify_one();
    }
  });
  std::uint64_t sent = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    const TagValue r[] = {
        {Variant::r8(1.0 * static_cast<double>(sent)), {}, S_OK, kQualityGood, space.tags[next]}};
    next = (next + 1) % kTags;
    loCacheUpdate(*space.service, r, fileTimeNow());
    ++sent;
    std::unique_lock lock(mutex);
    // Each iteration lasts until the consumer has counted this value, so it times the whole round
    // trip.
    taken.wait(lock, [&] { return seen >= sent; });
  }
  {
    // `stop` set under the lock so the consumer's wait cannot miss it.
    std::lock_guard lock(mutex);
    stop = true;
    changed.notify_one();
  }
  consumer.join();
  state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}
// Real time, as the main thread spends most of the time waiting rather than running.
BENCHMARK(BM_UpdateToWokenClient)->UseRealTime();

void BM_Read100(benchmark::State& state) {
  Space space(1);
  std::vector<TagIndex> hundred(space.tags.begin(), space.tags.begin() + 100);
  std::vector<TagValue> out;
  for (auto _ : state) {
    out.clear();
    space.clients[0]->read(hundred, {}, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 100);
}
BENCHMARK(BM_Read100);

void BM_LookupById(benchmark::State& state) {
  Space space(1);
  ItemInfo info;
  for (auto _ : state) {
    // The tag exists as "Com5/Dev(8bit adr=42)/P3" (i = 4423); this differently cased id only
    // matches because the driver sets kDriverIgnoreCase.
    benchmark::DoNotOptimize(space.clients[0]->lookup("COM5/DEV(8BIT ADR=42)/p3", info));
  }
}
BENCHMARK(BM_LookupById);

}  // namespace

BENCHMARK_MAIN();
