// Get and put throughput of a 1 MB file against the simulated controller,
// over TCP loopback and over a pty, next to the bound the protocol itself
// sets: it is stop-and-wait, so a transfer takes at least its number of
// exchanges (a send the program then waits to have answered, counted during
// the run) times the round trip of the bare transport (measured in the same
// run with a responder that answers each 136-byte packet with 6 bytes).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/serial/pty.h"
#include "platform/sysobj/clock.h"
#include "servicelink/serial_access.h"
#include "servicelink/service_channel.h"
#include "servicelink/tcp_access.h"
#include "sim/controller/controller_sim.h"

namespace {

namespace sl = kelm::servicelink;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 1 << 20;
constexpr int kRoundTrips = 2000;
constexpr std::size_t kPacket = 8 + 128;

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// Answers every 136-byte packet with 6 bytes on `fd` until `count` are done.
void respond(int fd, int count) {
  std::uint8_t buffer[kPacket];
  const std::uint8_t ack[6] = {0x55, 0x55, 10, 0, 1, 0};
  for (int i = 0; i < count; ++i) {
    std::size_t got = 0;
    while (got < kPacket) {
      ssize_t n = ::read(fd, buffer + got, kPacket - got);
      if (n <= 0) return;
      got += static_cast<std::size_t>(n);
    }
    if (::write(fd, ack, sizeof ack) != static_cast<ssize_t>(sizeof ack)) return;
  }
}

// Mean time of one packet and its answer over `link`, in seconds.
double roundTrip(sl::AbstractAccess& link) {
  std::uint8_t packet[kPacket] = {0xAA, 0xAA, 128, 0, 1, 0, 0, 1};
  std::uint8_t answer[6];
  auto start = Clock::now();
  for (int i = 0; i < kRoundTrips; ++i) {
    link.Send(packet, static_cast<int>(kPacket));
    int got = 0;
    while (got < 6) {
      int n = link.Receive(answer + got, 6 - got);
      if (n <= 0) return -1;
      got += n;
    }
  }
  return seconds(start) / kRoundTrips;
}

double tcpRoundTrip() {
  int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  socklen_t length = sizeof local;
  // Port 0: a free port the system picks, read back for the link.
  if (::bind(server, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(server, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      ::listen(server, 1) != 0) {
    ::close(server);
    return -1;
  }
  std::thread peer([&] {
    int c = ::accept(server, nullptr, nullptr);
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    respond(c, kRoundTrips);
    ::close(c);
  });
  sl::TCPAccess link(local.sin_addr.s_addr, ntohs(local.sin_port));
  double rtt = link.Open() ? roundTrip(link) : -1;
  link.Close();
  peer.join();
  ::close(server);
  return rtt;
}

double ptyRoundTrip() {
  auto pty = kelm::serial::Pty::create();
  if (!pty) return -1;
  std::thread peer([&] { respond(pty->master(), kRoundTrips); });
  sl::SerialAccess link(pty->path());
  double rtt = link.Open() ? roundTrip(link) : -1;
  link.Close();
  peer.join();
  return rtt;
}

// Counts the exchanges of the link it wraps: a receive after one or more
// sends ends one.
class CountingLink : public sl::AbstractAccess {
 public:
  CountingLink(std::unique_ptr<sl::AbstractAccess> inner, long& exchanges)
      : inner_(std::move(inner)), exchanges_(exchanges) {}
  int ReceiveWithTimeout(std::uint8_t* buffer, int n, int timeoutMs) override {
    if (sent_) ++exchanges_;
    sent_ = false;
    return inner_->ReceiveWithTimeout(buffer, n, timeoutMs);
  }
  int Send(const std::uint8_t* buffer, int n) override {
    sent_ = true;
    return inner_->Send(buffer, n);
  }
  bool Open() override { return inner_->Open(); }
  bool Close() override { return inner_->Close(); }
  void Purge() override { inner_->Purge(); }

 private:
  std::unique_ptr<sl::AbstractAccess> inner_;
  long& exchanges_;
  bool sent_ = false;
};

struct Measured {
  double seconds = 1e9;
  long exchanges = 0;
};

void report(const char* transport, const char* operation, const Measured& m, double rtt) {
  const double mb = static_cast<double>(kFileSize) / 1e6;
  const double blocks = static_cast<double>(kFileSize) / static_cast<double>(sl::kWriteBlockSize);
  const double boundSeconds = static_cast<double>(m.exchanges) * rtt;
  std::printf(
      "%-4s %-4s 1 MB in %7.3f s = %7.3f MB/s; %5.2f exchanges per %zu B block x %6.1f us = "
      "bound %7.3f MB/s; ratio %4.2f\n",
      transport, operation, m.seconds, mb / m.seconds, static_cast<double>(m.exchanges) / blocks,
      sl::kWriteBlockSize, rtt * 1e6, mb / boundSeconds, boundSeconds / m.seconds);
}

// The best of three runs of each operation, so a busy machine shows less.
constexpr int kRuns = 3;

// The round trip is measured again before every run and the shortest kept,
// so that the bound and the transfers meet the same machine load.
int run(const char* transport, std::unique_ptr<sl::AbstractAccess> link, const fs::path& pc,
        const fs::path& plc, double (*measureRoundTrip)()) {
  double rtt = -1;
  std::ostringstream out;
  long exchanges = 0;
  sl::ServiceChannel channel(std::make_unique<CountingLink>(std::move(link), exchanges), out,
                             kelm::sysobj::systemClock());
  Measured put;
  Measured get;
  auto keepBest = [&](Measured& best, Clock::time_point start, long before) {
    const double took = seconds(start);
    if (took < best.seconds) best = {took, exchanges - before};
  };
  for (int i = 0; i < kRuns; ++i) {
    const double t = measureRoundTrip();
    if (t > 0 && (rtt < 0 || t < rtt)) rtt = t;
    auto start = Clock::now();
    long before = exchanges;
    int r = channel.PutFile("big.bin", (pc / "big.bin").string());
    keepBest(put, start, before);
    if (r != sl::kOk || fs::file_size(plc / "big.bin") != kFileSize) {
      std::printf("%s put failed: %d\n", transport, r);
      return 1;
    }
    sl::VirtualFile file;
    start = Clock::now();
    before = exchanges;
    r = channel.GetFile("big.bin", file);
    keepBest(get, start, before);
    if (r != sl::kOk || file.Size() != kFileSize) {
      std::printf("%s get failed: %d\n", transport, r);
      return 1;
    }
  }
  report(transport, "put", put, rtt);
  report(transport, "get", get, rtt);
  return 0;
}

}  // namespace

int main() {
  fs::path root =
      fs::temp_directory_path() / ("kelm-servicelink-bench-" + std::to_string(getpid()));
  fs::create_directories(root / "pc");
  fs::create_directories(root / "plc");
  {
    std::ofstream f(root / "pc" / "big.bin", std::ios::binary);
    for (std::size_t i = 0; i < kFileSize; ++i) f.put(static_cast<char>(i * 13 + i / 1000));
  }
  kelm::sim::controller::ControllerOptions options;
  options.folder = root / "plc";
  int failures = 0;
  {
    kelm::sim::controller::ControllerSim sim(options);
    if (!sim.listenTcp("127.0.0.1", 0)) {
      std::printf("cannot listen on 127.0.0.1\n");
      return 1;
    }
    failures += run("tcp", std::make_unique<sl::TCPAccess>(htonl(INADDR_LOOPBACK), sim.tcpPort()),
                    root / "pc", root / "plc", tcpRoundTrip);
  }
  fs::remove(root / "plc" / "big.bin");
  {
    kelm::sim::controller::ControllerSim sim(options);
    std::string path = sim.openPty();
    failures += run("pty", std::make_unique<sl::SerialAccess>(path), root / "pc", root / "plc",
                    ptyRoundTrip);
  }
  fs::remove_all(root);
  return failures == 0 ? 0 : 1;
}
