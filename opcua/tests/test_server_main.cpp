// An OPC UA server over the demo toolkit service, for the end-to-end tests
// with an independent client and for the benchmarks. Prints "PORT <n>" once
// it listens; ends when the last session leaves (as server mode does), on
// SIGTERM/SIGINT, or when standard input closes with --stdin.
//
//   kelm-opcua-test-server [--port N] [--items N] [--tick-ms N]
//                          [--changes-per-second N] [--stdin]
//                          [--certificate DER --key PEM [--trust DER]...
//                           [--no-none] [--min-token-ms N]]
// With a certificate and key the server offers every secured policy in Sign
// and SignAndEncrypt mode and accepts the client certificates given with
// --trust; --no-none leaves SecurityPolicy None to discovery.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "opcua/server/tcp_server.h"
#include "opcua/tests/test_security.h"
#include "opcua/tests/toolkit_fixture.h"

using namespace kelm;
using namespace kelm::opcua;

namespace {

std::atomic<bool> gStop{false};

void onSignal(int) {
  gStop = true;
}

}  // namespace

int main(int argc, char** argv) {
  Endpoint endpoint{"127.0.0.1", 0};
  std::size_t items = 0;
  int tickMs = 100;
  int changesPerSecond = 0;
  bool watchStdin = false;
  testing::TestSecurityFiles securityFiles;
  std::uint32_t minTokenMs = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : "0"; };
    if (a == "--port")
      endpoint.port = static_cast<std::uint16_t>(std::atoi(next()));
    else if (a == "--items")
      items = static_cast<std::size_t>(std::atol(next()));
    else if (a == "--tick-ms")
      tickMs = std::atoi(next());
    else if (a == "--changes-per-second")
      changesPerSecond = std::atoi(next());
    else if (a == "--stdin")
      watchStdin = true;
    else if (a == "--certificate")
      securityFiles.certificate = next();
    else if (a == "--key")
      securityFiles.privateKey = next();
    else if (a == "--trust")
      securityFiles.trusted.push_back(next());
    else if (a == "--no-none")
      securityFiles.allowNone = false;
    else if (a == "--min-token-ms")
      minTokenMs = static_cast<std::uint32_t>(std::atol(next()));
  }
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);

  auto started = std::chrono::steady_clock::now();
  auto kit = testing::makeToolkit(items);
  if (!kit) {
    std::fprintf(stderr, "cannot create the toolkit service\n");
    return 1;
  }
  TcpServer tcp;
  if (int e = tcp.listen(endpoint); e != 0) {
    std::fprintf(stderr, "cannot listen: %s\n", std::strerror(e));
    return 1;
  }
  ServerSettings settings;
  settings.identity.applicationName = "KELM test OPC server";
  settings.identity.applicationUri = "urn:kelm:test-server";
  settings.wake = tcp.waker();
  if (!securityFiles.certificate.empty()) {
    std::string error;
    settings.channel.security = testing::loadTestSecurity(securityFiles, error);
    if (!settings.channel.security) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  if (minTokenMs > 0) settings.channel.minTokenLifetimeMs = minTokenMs;
  Server server(*kit->factory, settings, systemNow());
  kit->factory->onEnded = [] { gStop = true; };
  tcp.start(server);
  auto ready = std::chrono::steady_clock::now();
  std::printf("PORT %u\n", tcp.port());
  std::printf("READY_MS %.1f\n",
              std::chrono::duration<double, std::milli>(ready - started).count());
  std::fflush(stdout);

  // Values pushed through the toolkit as a poll thread would.
  std::thread ticker([&] {
    const opc::TagIndex temp = kit->tags[15];  // Line1/Dev16/Temp
    const std::size_t demoCount = testing::demoItems().size();
    float t = 20.5f;
    std::size_t next = 0;
    auto lastTemp = std::chrono::steady_clock::now();
    while (!gStop) {
      auto now = std::chrono::steady_clock::now();
      if (tickMs > 0 && now - lastTemp >= std::chrono::milliseconds(tickMs)) {
        lastTemp = now;
        t += 0.25f;
        opc::TagValue v{kelm::Variant::r4(t), fileTimeNow(), S_OK, opc::kQualityGood, temp};
        opc::loCacheUpdate(*kit->service, {&v, 1}, fileTimeNow());
      }
      if (changesPerSecond > 0 && items > 0) {
        // One batch per 10 ms.
        std::vector<opc::TagValue> batch;
        int perBatch = std::max(1, changesPerSecond / 100);
        FileTime stamp = fileTimeNow();
        for (int k = 0; k < perBatch; ++k) {
          std::size_t i = next++ % items;
          batch.push_back({kelm::Variant::r8(static_cast<double>(next)), stamp, S_OK,
                           opc::kQualityGood, kit->tags[demoCount + i]});
        }
        opc::loCacheUpdate(*kit->service, batch, stamp);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  while (!gStop) {
    if (watchStdin) {
      pollfd p{0, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[64];
        if (read(0, buf, sizeof buf) <= 0) gStop = true;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  bool ended = kit->factory->ended();
  ticker.join();
  tcp.stop();
  server.shutdown();
  std::printf(ended ? "SERVER MODE ENDED\n" : "STOPPED\n");
  std::fflush(stdout);
  return 0;
}
