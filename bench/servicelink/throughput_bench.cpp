// Get and put throughput of a 1 MB file against the simulated controller,
// over TCP loopback and over a pty, next to the bound the protocol itself
// sets: it is stop-and-wait, so a transfer takes at least its exchanges (a
// send the program then waits to have answered, counted during the run)
// times the round trip of the bare transport. The round trips are measured
// in the same run, for the shape of each exchange: a data packet out and a
// short answer back (put), a short request out and a data packet back (get),
// and short packets both ways (block change-over and closing). The bare
// responder waits and reads the way the simulator does (a poll, then all
// that is queued, one write per answer), so the bound holds the transport's
// cost of an exchange and nothing of either side's own work.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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
#include <vector>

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
constexpr std::size_t kDataPacket = 8 + 128;
constexpr std::size_t kControlPacket = 6;
// An exchange that moves more than this many bytes carries a data packet.
constexpr std::size_t kShortExchangeBytes = 64;

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// Bytes one exchange sends and bytes its answer has.
struct Shape {
  std::size_t request;
  std::size_t answer;
};
constexpr Shape kPutShape{kDataPacket, kControlPacket};
constexpr Shape kGetShape{kControlPacket, kDataPacket};
constexpr Shape kShortShape{kControlPacket, kControlPacket};

// Answers `count` requests of `shape` on `fd`: waits in poll, takes all that
// is queued, and writes each answer whole.
void respond(int fd, int count, Shape shape) {
  std::vector<std::uint8_t> answer(shape.answer, 0x55);
  std::uint8_t chunk[4096];
  std::size_t held = 0;
  for (int i = 0; i < count; ++i) {
    while (held < shape.request) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 50);
      if (ready < 0) return;
      if (ready == 0) continue;
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      held += static_cast<std::size_t>(n);
    }
    held -= shape.request;
    if (::write(fd, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) return;
  }
}

// Mean time of one request and its whole answer over `link`, in seconds.
double roundTrip(sl::AbstractAccess& link, Shape shape) {
  std::vector<std::uint8_t> request(shape.request, 0xAA);
  std::vector<std::uint8_t> answer(shape.answer);
  auto start = Clock::now();
  for (int i = 0; i < kRoundTrips; ++i) {
    link.Send(request.data(), static_cast<int>(request.size()));
    std::size_t got = 0;
    while (got < answer.size()) {
      int n = link.Receive(answer.data() + got, static_cast<int>(answer.size() - got));
      if (n <= 0) return -1;
      got += static_cast<std::size_t>(n);
    }
  }
  return seconds(start) / kRoundTrips;
}

double tcpRoundTrip(Shape shape) {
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
    respond(c, kRoundTrips, shape);
    ::close(c);
  });
  sl::TCPAccess link(local.sin_addr.s_addr, ntohs(local.sin_port));
  double rtt = link.Open() ? roundTrip(link, shape) : -1;
  link.Close();
  peer.join();
  ::close(server);
  return rtt;
}

double ptyRoundTrip(Shape shape) {
  auto pty = kelm::serial::Pty::create();
  if (!pty) return -1;
  std::thread peer([&] { respond(pty->master(), kRoundTrips, shape); });
  sl::SerialAccess link(pty->path());
  double rtt = link.Open() ? roundTrip(link, shape) : -1;
  link.Close();
  peer.join();
  return rtt;
}

// Exchanges of one operation, by the shape of their cost.
struct Exchanges {
  long data = 0;    // a data packet one way
  long short_ = 0;  // short packets both ways
  long total() const { return data + short_; }
};

// Counts the exchanges of the link it wraps: sends and the receives that
// follow them make one, judged by the bytes it moved once the next send
// begins (or the operation ends).
class CountingLink : public sl::AbstractAccess {
 public:
  CountingLink(std::unique_ptr<sl::AbstractAccess> inner, Exchanges& exchanges)
      : inner_(std::move(inner)), exchanges_(exchanges) {}
  int ReceiveWithTimeout(std::uint8_t* buffer, int n, int timeoutMs) override {
    const int r = inner_->ReceiveWithTimeout(buffer, n, timeoutMs);
    if (sent_ > 0 && r > 0) received_ += static_cast<std::size_t>(r);
    return r;
  }
  int Send(const std::uint8_t* buffer, int n) override {
    if (received_ > 0) finish();
    sent_ += static_cast<std::size_t>(std::max(n, 0));
    return inner_->Send(buffer, n);
  }
  bool Open() override { return inner_->Open(); }
  bool Close() override { return inner_->Close(); }
  void Purge() override { inner_->Purge(); }

  // Counts the exchange still open.
  void finish() {
    if (sent_ > 0 && received_ > 0) {
      if (sent_ + received_ > kShortExchangeBytes) {
        ++exchanges_.data;
      } else {
        ++exchanges_.short_;
      }
    }
    sent_ = 0;
    received_ = 0;
  }

 private:
  std::unique_ptr<sl::AbstractAccess> inner_;
  Exchanges& exchanges_;
  std::size_t sent_ = 0;
  std::size_t received_ = 0;
};

struct Measured {
  double seconds = 1e9;
  Exchanges exchanges;
};

// Shortest round trips seen for each shape.
struct RoundTrips {
  double put = -1;
  double get = -1;
  double short_ = -1;
};

void keepShortest(double& kept, double measured) {
  if (measured > 0 && (kept < 0 || measured < kept)) kept = measured;
}

void report(const char* transport, const char* operation, const Measured& m, double dataRtt,
            double shortRtt) {
  const double mb = static_cast<double>(kFileSize) / 1e6;
  const double blocks = static_cast<double>(kFileSize) / static_cast<double>(sl::kWriteBlockSize);
  const double boundSeconds = static_cast<double>(m.exchanges.data) * dataRtt +
                              static_cast<double>(m.exchanges.short_) * shortRtt;
  std::printf(
      "%-4s %-4s 1 MB in %7.3f s = %7.3f MB/s; per %zu B block %5.2f exchanges (%4.2f x %6.1f us "
      "with data, %4.2f x %6.1f us short) = bound %7.3f MB/s; ratio %4.2f\n",
      transport, operation, m.seconds, mb / m.seconds, sl::kWriteBlockSize,
      static_cast<double>(m.exchanges.total()) / blocks,
      static_cast<double>(m.exchanges.data) / blocks, dataRtt * 1e6,
      static_cast<double>(m.exchanges.short_) / blocks, shortRtt * 1e6, mb / boundSeconds,
      boundSeconds / m.seconds);
}

// The best of three runs of each operation, so a busy machine shows less.
constexpr int kRuns = 3;

// The round trips are measured again before every run and the shortest
// kept, so that the bound and the transfers meet the same machine load.
int run(const char* transport, std::unique_ptr<sl::AbstractAccess> link, const fs::path& pc,
        const fs::path& plc, double (*measureRoundTrip)(Shape)) {
  RoundTrips rtt;
  std::ostringstream out;
  Exchanges exchanges;
  auto counting = std::make_unique<CountingLink>(std::move(link), exchanges);
  CountingLink& counter = *counting;
  sl::ServiceChannel channel(std::move(counting), out, kelm::sysobj::systemClock());
  Measured put;
  Measured get;
  auto keepBest = [&](Measured& best, Clock::time_point start, Exchanges before) {
    const double took = seconds(start);
    counter.finish();
    if (took < best.seconds) {
      best = {took, {exchanges.data - before.data, exchanges.short_ - before.short_}};
    }
  };
  for (int i = 0; i < kRuns; ++i) {
    keepShortest(rtt.put, measureRoundTrip(kPutShape));
    keepShortest(rtt.get, measureRoundTrip(kGetShape));
    keepShortest(rtt.short_, measureRoundTrip(kShortShape));
    auto start = Clock::now();
    Exchanges before = exchanges;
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
  report(transport, "put", put, rtt.put, rtt.short_);
  report(transport, "get", get, rtt.get, rtt.short_);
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
