// Figures of the OPC UA endpoint (printed, never failing):
//  1. a service of 100,000 items: time from nothing to the first answered
//     Read over opc.tcp, and memory per item;
//  2. 10,000 monitored items with 1,000 changes/s pushed through the
//     toolkit: changes delivered, lost, and memory per monitored item;
//  3. idle: 50 sessions x 1,000 monitored items with no value changes, each
//     client waiting in Publish: CPU of the whole process over a period, as
//     % of one core;
//  4. node-opcua's client reading 5,000 values 20 times from this server and,
//     in the same run, from node-opcua's own server with the same variables
//     (when node and the peers in tests/peers are installed);
//  5. the same read from this server with SecurityPolicy None, and secured
//     (Basic256Sha256 and Aes128_Sha256_RsaOaep, Sign and SignAndEncrypt)
//     in the same run, with certificates made by the openssl tool.
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "opcua/client/ua_client.h"
#include "opcua/server/tcp_server.h"
#include "opcua/tests/test_certificates.h"
#include "opcua/tests/test_security.h"
#include "opcua/tests/toolkit_fixture.h"
#include "tests/support/child_process.h"

using namespace kelm;
using namespace kelm::opcua;
using Clock = std::chrono::steady_clock;

namespace {

// Scans /proc/self/status for the line that starts with "VmRSS:" and parses the number after those
// 6 characters; atol skips the spaces and stops at " kB", so "VmRSS:   51200 kB" gives 51200. It
// returns 0 when no such line is found, and then any difference of two readings is 0.
long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Bytes the allocator has handed out and not got back.
std::size_t heapInUse() {
  // The difference between two readings is the net heap growth between them, and unlike RSS it
  // drops again when memory is freed.
  return mallinfo2().uordblks;
}

// User plus system time of the whole process, all threads included, so the figure covers the
// server and the in-process clients together; the microsecond parts are added before dividing, and
// a sum above 1e6 is still counted correctly.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Zero-pads to six digits, so i = 42 gives "Bulk/Item000042"; the benchmarks read these as string
// NodeIds in namespace 1.
std::string itemName(std::size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "Bulk/Item%06zu", i);
  return name;
}

// t0 is taken before the toolkit is built, t1 after it, t2 once the endpoint is started and t3
// once the first Read returns; all three figures are measured from t0.
void startupAndMemory() {
  constexpr std::size_t kItems = 100000;
  long before = residentKb();
  auto t0 = Clock::now();
  auto kit = opcua::testing::makeToolkit(kItems);
  auto t1 = Clock::now();
  TcpServer tcp;
  // Port 0 lets the system pick a free port, which tcp.port() reports afterwards.
  tcp.listen({"127.0.0.1", 0});
  ServerSettings settings;
  settings.wake = tcp.waker();
  Server server(*kit->factory, settings, systemNow());
  // Every benchmark here calls LockServer(true) after constructing Server and before tcp.start.
  kit->factory->LockServer(true);
  tcp.start(server);
  auto t2 = Clock::now();
  client::UaClient c;
  c.connect("opc.tcp://127.0.0.1:" + std::to_string(tcp.port()));
  std::vector<DataValue> values;
  // Reads only the last item, kItems - 1, so the check reaches the far end of the item set.
  c.read({{NodeId::str(1, itemName(kItems - 1))}}, values);
  auto t3 = Clock::now();
  long after = residentKb();
  std::printf(
      "startup: %zu items: toolkit service %.1f ms, endpoint listening %.1f ms, "
      "first Read answered %.1f ms after start (value %s)\n",
      kItems, ms(t1 - t0), ms(t2 - t0), ms(t3 - t0),
      values.size() == 1 && values[0].status == 0 ? "good" : "MISSING");
  // Bytes per item are (after - before) kB times 1024 over the item count: 50,000 kB of growth
  // over 100,000 items prints 512.
  std::printf(
      "memory: %.0f bytes per item (toolkit tags; the endpoint keeps no per-item "
      "nodes)\n",
      static_cast<double>(after - before) * 1024.0 / kItems);
  c.disconnect();
  tcp.stop();
}

void subscriptionsWithoutLoss() {
  constexpr std::size_t kItems = 10000;
  constexpr int kChangesPerSecond = 1000;
  constexpr int kSeconds = 10;
  auto kit = opcua::testing::makeToolkit(kItems);
  TcpServer tcp;
  tcp.listen({"127.0.0.1", 0});
  ServerSettings settings;
  settings.wake = tcp.waker();
  Server server(*kit->factory, settings, systemNow());
  kit->factory->LockServer(true);
  tcp.start(server);
  client::UaClient c;
  c.connect("opc.tcp://127.0.0.1:" + std::to_string(tcp.port()));
  std::uint32_t sub = 0;
  // The new subscription's id is written into sub, which the monitored-item call below uses.
  c.createSubscription(100, sub);
  std::vector<NodeId> nodes;
  // The node list is built before the memory baselines, so its strings are not counted as per-item
  // cost.
  for (std::size_t i = 0; i < kItems; ++i) nodes.push_back(NodeId::str(1, itemName(i)));
  long before = residentKb();
  std::size_t heapBefore = heapInUse();
  std::vector<client::MonitoredItemResult> results;
  auto t0 = Clock::now();
  // Only this call is timed for the "created in" figure.
  c.createMonitoredItems(sub, nodes, 0, 10, results);
  auto t1 = Clock::now();
  long after = residentKb();
  std::size_t created = 0;
  for (const auto& r : results) created += r.status == 0;
  // Drain the initial values.
  std::size_t initial = 0;
  // Publishes until as many notifications as items have arrived; a failed Publish ends the loop
  // early, so `initial` can be less than kItems.
  while (initial < kItems) {
    client::PublishResult p;
    if (c.publish(p) != 0) break;
    initial += p.notifications.size();
  }
  // Releases the results vector, which was allocated after heapBefore, so that its storage does
  // not inflate the steady heap figure.
  results = {};
  std::size_t heapSteady = heapInUse();
  const std::size_t demo = opcua::testing::demoItems().size();
  std::atomic<bool> done{false};
  std::atomic<long> pushed{0};
  // The producer runs kSeconds * 100 = 1,000 ticks of 10 ms and pushes kChangesPerSecond / 100 =
  // 10 changes per tick, which is 10,000 changes in all. It indexes kit->tags from offset `demo`,
  // so the first demo entries are skipped.
  std::thread producer([&] {
    auto start = Clock::now();
    std::size_t next = 0;
    for (int tick = 0; tick < kSeconds * 100; ++tick) {
      std::vector<opc::TagValue> batch;
      FileTime now = fileTimeNow();
      for (int k = 0; k < kChangesPerSecond / 100; ++k, ++next)
        batch.push_back({kelm::Variant::r8(1e6 + static_cast<double>(next)), now, S_OK,
                         opc::kQualityGood, kit->tags[demo + next % kItems]});
      opc::loCacheUpdate(*kit->service, batch, now);
      pushed += static_cast<long>(batch.size());
      // Sleeps to an absolute time measured from start, so time spent building and sending a batch
      // does not accumulate as drift.
      std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (tick + 1)));
    }
    done = true;
  });
  // A set counts each distinct value once, so a change delivered twice does not hide a lost one.
  std::set<double> received;
  // Waits at most kSeconds + 5 = 15 s in total for the notifications.
  auto deadline = Clock::now() + std::chrono::seconds(kSeconds + 5);
  while (Clock::now() < deadline) {
    client::PublishResult p;
    if (c.publish(p) != 0) break;
    for (const auto& n : p.notifications)
      if (!n.value.value.values.empty()) received.insert(std::get<double>(n.value.value.values[0]));
    // Stops once the producer has finished and at least as many distinct values as were pushed
    // have arrived.
    if (done && static_cast<long>(received.size()) >= pushed) break;
  }
  producer.join();
  std::printf(
      "subscription: %zu monitored items created in %.1f ms (%zu good, %zu initial "
      "values); per monitored item: %.0f bytes of heap once the initial values are "
      "published, %.0f bytes of RSS growth while creating (initial values queued)\n",
      created, ms(t1 - t0), created, initial,
      (static_cast<double>(heapSteady) - static_cast<double>(heapBefore)) / kItems,
      static_cast<double>(after - before) * 1024.0 / kItems);
  // Lost changes are pushed minus distinct values received: with 10,000 pushed and 9,990 received,
  // 10 are reported.
  std::printf("subscription: %ld changes pushed at %d/s for %d s, %zu delivered, %ld lost\n",
              pushed.load(), kChangesPerSecond, kSeconds, received.size(),
              pushed.load() - static_cast<long>(received.size()));
  c.disconnect();
  tcp.stop();
}

// Sessions with monitored items and no traffic: what the server spends
// while nothing changes. Each client keeps one Publish waiting (answered by
// keep-alives), as real clients do.
void idleCpu(int seconds) {
  constexpr std::size_t kSessions = 50;
  constexpr std::size_t kItems = 1000;
  auto kit = opcua::testing::makeToolkit(kItems);
  TcpServer tcp;
  tcp.listen({"127.0.0.1", 0});
  ServerSettings settings;
  settings.wake = tcp.waker();
  // The session limit is raised to kSessions so all 50 clients can be accepted.
  settings.maxSessions = kSessions;
  Server server(*kit->factory, settings, systemNow());
  kit->factory->LockServer(true);
  tcp.start(server);
  std::vector<NodeId> nodes;
  for (std::size_t i = 0; i < kItems; ++i) nodes.push_back(NodeId::str(1, itemName(i)));
  std::vector<std::unique_ptr<client::UaClient>> clients;
  std::size_t monitored = 0;
  for (std::size_t s = 0; s < kSessions; ++s) {
    auto c = std::make_unique<client::UaClient>();
    c->timeoutMs = 60000;
    std::uint32_t sub = 0;
    std::vector<client::MonitoredItemResult> results;
    // The calls short-circuit: connect, then the subscription, then the items. The first failure
    // prints and stops creating sessions, and the figures then cover only the sessions already in
    // `clients`.
    if (c->connect("opc.tcp://127.0.0.1:" + std::to_string(tcp.port())) != 0 ||
        c->createSubscription(500, sub) != 0 ||
        c->createMonitoredItems(sub, nodes, 0, 1, results) != 0) {
      std::printf("idle: session %zu failed: %s\n", s, c->error().c_str());
      break;
    }
    for (const auto& r : results) monitored += r.status == 0;
    std::size_t initial = 0;
    // The initial values are drained per session, so sending them does not fall inside the idle
    // measurement.
    while (initial < kItems) {
      client::PublishResult p;
      if (c->publish(p) != 0) break;
      initial += p.notifications.size();
    }
    clients.push_back(std::move(c));
  }
  // Each client waits in Publish until the server ends the connections.
  std::vector<std::thread> waiting;
  // Each thread keeps a raw pointer; the owning unique_ptrs in `clients` are declared before
  // `waiting`, so they are destroyed after the threads are joined.
  for (auto& c : clients)
    waiting.emplace_back([client = c.get()] {
      client::PublishResult p;
      // Loops until publish returns nonzero, which happens once tcp.stop ends the connections.
      while (client->publish(p) == 0) {
      }
    });
  double cpu0 = cpuSeconds();
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double cpu = cpuSeconds() - cpu0;
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf(
      "idle: %zu sessions, %zu monitored items, no changes, %.1f s: process CPU %.3f s = "
      "%.2f %% of one core (server and the waiting clients)\n",
      clients.size(), monitored, wall, cpu, 100.0 * cpu / wall);
  // The stop must come before the joins, because the waiting threads only leave when their Publish
  // fails.
  tcp.stop();
  for (auto& t : waiting) t.join();
}

// The same Read with this code base's own client: what the server side can
// serve when the client costs little.
void ownClientReadBench() {
  auto kit = opcua::testing::makeToolkit(5000);
  TcpServer tcp;
  tcp.listen({"127.0.0.1", 0});
  ServerSettings settings;
  settings.wake = tcp.waker();
  Server server(*kit->factory, settings, systemNow());
  kit->factory->LockServer(true);
  tcp.start(server);
  client::UaClient c;
  c.connect("opc.tcp://127.0.0.1:" + std::to_string(tcp.port()));
  std::vector<client::ReadValueId> nodes;
  for (std::size_t i = 0; i < 5000; ++i) nodes.push_back({NodeId::str(1, itemName(i))});
  std::vector<DataValue> values;
  // This first Read warms up the path and is not timed.
  c.read(nodes, values);
  auto t0 = Clock::now();
  std::size_t good = 0;
  for (int r = 0; r < 20; ++r) {
    c.read(nodes, values);
    // `good` adds up over all 20 rounds, so at most 100,000.
    for (const auto& v : values) good += v.status == 0;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // The rate divides the fixed 5,000 x 20 = 100,000 by the time, however many values came back
  // good.
  std::printf("own client read (5,000 values x 20): %zu good, %.3f s, %.0f values/s\n", good,
              seconds, 100000 / seconds);
  c.disconnect();
  tcp.stop();
}

// True, after saying that `what` is skipped, when node or the pinned peers
// are missing.
bool nodePeersMissing(const char* what) {
  // KELM_PEERS_DIR is fixed at build time.
  const std::string peers = KELM_PEERS_DIR;
  // Returns false only when `node --version` exits with 0 and the node-opcua package file exists
  // under the peers folder.
  if (std::system("node --version > /dev/null 2>&1") == 0 &&
      std::filesystem::exists(peers + "/node_modules/node-opcua/package.json"))
    return false;
  std::printf("%s: skipped (node or tests/peers/node_modules missing)\n", what);
  return true;
}

void nodeReadBench() {
  std::string peers = KELM_PEERS_DIR;
  if (nodePeersMissing("node-opcua read")) return;
  auto kit = opcua::testing::makeToolkit(5000);
  TcpServer tcp;
  tcp.listen({"127.0.0.1", 0});
  ServerSettings settings;
  settings.wake = tcp.waker();
  Server server(*kit->factory, settings, systemNow());
  kit->factory->LockServer(true);
  tcp.start(server);
  std::string pki = KELM_BENCH_PKI;  // node-opcua's certificates stay in the build tree
  // The pipeline's exit status is grep's, so "failed" is printed when no line containing READ came
  // out of the node script.
  auto readFrom = [&](const char* what, const std::string& port) {
    std::string command = "cd '" + peers + "' && node read_bench.mjs opc.tcp://127.0.0.1:" + port +
                          " '" + pki + "' 5000 20 2>&1 | grep READ";
    std::printf("node-opcua read (5,000 values x 20) from %s: ", what);
    std::fflush(stdout);
    if (std::system(command.c_str()) != 0) std::printf("failed\n");
  };
  // Stops this server before starting node-opcua's, so the two never run side by side.
  readFrom("this server", std::to_string(tcp.port()));
  tcp.stop();

  kelm::testing::Child nodeServer;
  // Allows up to 120 s for "PORT " to appear in the child's output, then 1 s for the end of that
  // line.
  if (!nodeServer.start({"/usr/bin/env", "node", peers + "/node_server_bench.mjs",
                         pki + "/node-server", "5000"}) ||
      !nodeServer.waitFor("PORT ", 120000) || !nodeServer.waitFor("\n", 1000)) {
    std::printf("node-opcua's own server: did not start\n");
    return;
  }
  // Takes the text between "PORT " and the next newline: with a buffer of "PORT 4840\n", at = 0
  // and substr(5, 9 - 0 - 5) gives "4840".
  auto at = nodeServer.buffer.find("PORT ");
  readFrom("node-opcua's own server",
           nodeServer.buffer.substr(at + 5, nodeServer.buffer.find('\n', at) - at - 5));
}

// Read throughput from node-opcua's client without and with security, from
// one server offering both.
void securedReadBench() {
  std::string peers = KELM_PEERS_DIR;
  if (nodePeersMissing("secured read")) return;
  // The certificates for this run go into their own subfolder of the build's PKI folder.
  const std::string pki = std::string(KELM_BENCH_PKI) + "/secured";
  std::filesystem::create_directories(pki);
  opcua::testing::TestCertificate server, client;
  // Makes a server and a client certificate; if either call fails, the whole run is skipped.
  if (!opcua::testing::makeTestCertificate(pki, "server", "urn:kelm:bench-server", server) ||
      !opcua::testing::makeTestCertificate(pki, "client", "urn:kelm:bench-client", client)) {
    std::printf("secured read: the openssl tool failed\n");
    return;
  }
  auto kit = opcua::testing::makeToolkit(5000);
  TcpServer tcp;
  tcp.listen({"127.0.0.1", 0});
  ServerSettings settings;
  settings.wake = tcp.waker();
  // The server's certificate and key, plus a list holding the client's certificate, make up the
  // endpoint's security.
  settings.channel.security =
      opcua::testing::makeTestSecurity(opcua::testing::readTestFile(server.certificateDer),
                                       opcua::testing::readTestFile(server.keyPem),
                                       {opcua::testing::readTestFile(client.certificateDer)}, true);
  Server uaServer(*kit->factory, settings, systemNow());
  kit->factory->LockServer(true);
  tcp.start(uaServer);
  const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(tcp.port());
  // The label is "None" for an empty argument and otherwise the text before the first " '":
  // "Basic256Sha256 Sign '/p/c.pem' '/p/k.pem'" is printed as "Basic256Sha256 Sign".
  auto readWith = [&](const std::string& security) {
    std::string command = "cd '" + peers + "' && node read_bench.mjs " + url + " '" + pki +
                          "/node' 5000 20 " + security + " 2>&1 | grep READ";
    std::printf("node-opcua read (5,000 values x 20), %s: ",
                security.empty() ? "None" : security.substr(0, security.find(" '")).c_str());
    std::fflush(stdout);
    if (std::system(command.c_str()) != 0) std::printf("failed\n");
  };
  const std::string files = " '" + client.certificatePem + "' '" + client.keyPem + "'";
  readWith("");
  // Two policies times two modes make four secured runs, after the one unsecured run.
  for (const char* policy : {"Basic256Sha256", "Aes128_Sha256_RsaOaep"})
    for (const char* mode : {"Sign", "SignAndEncrypt"})
      readWith(std::string(policy) + " " + mode + files);
  tcp.stop();
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument picks one group; with none, every group runs, and an unknown name runs
  // nothing yet still returns 0.
  std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "startup") startupAndMemory();
  if (only.empty() || only == "subscription") subscriptionsWithoutLoss();
  // The idle period in seconds comes from the second argument and defaults to 20.
  if (only.empty() || only == "idle") idleCpu(argc > 2 ? std::atoi(argv[2]) : 20);
  if (only.empty() || only == "read") {
    ownClientReadBench();
    nodeReadBench();
  }
  if (only.empty() || only == "secured") securedReadBench();
  return 0;
}
