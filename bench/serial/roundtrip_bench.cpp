// Request/answer round trips through the serial layer with a peer that
// answers at once: the cost our own waiting adds on top of the transport.
// Prints the median and tail for each path; never fails.
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/open_port.h"
#include "platform/serial/pty.h"
#include "platform/serial/pty_simulator.h"
#include "platform/serial/sim_device.h"
#include "platform/serial/termios_port.h"

namespace {

using namespace kelm::serial;
using SteadyClock = std::chrono::steady_clock;

// Echoes on the pty master straight from a poll loop; stops through a pipe.
class RawEchoPeer {
 public:
  explicit RawEchoPeer(int master) : master_(master) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) std::abort();
    thread_ = std::thread([this] { run(); });
  }
  ~RawEchoPeer() {
    const char c = 'x';
    [[maybe_unused]] ssize_t ignored = ::write(stop_[1], &c, 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

 private:
  void run() {
    std::uint8_t buffer[256];
    for (;;) {
      pollfd fds[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) [[maybe_unused]]
        ssize_t w = ::write(master_, buffer, static_cast<size_t>(n));
    }
  }
  int master_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

class Echo final : public SimDevice {
 public:
  void onReceive(std::span<const std::uint8_t> bytes, kelm::sysobj::Clock::TimePoint wireEnd,
                 SimLine& line) override {
    line.send(bytes, wireEnd);
  }
};

// One Modbus-sized exchange: 8 bytes out, 8 back, read as serio does it
// (return at once with what is queued, else wait for the first byte).
void measure(const char* label, SerialPort& port, int rounds) {
  port.setTimeouts({MAXDWORD, MAXDWORD, 1000, 0, 0});
  const std::vector<std::uint8_t> request = {1, 3, 0, 0, 0, 10, 0xC5, 0xCD};
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(rounds));
  std::uint8_t reply[8];
  int failures = 0;
  for (int i = 0; i < rounds + 100; ++i) {
    const auto start = SteadyClock::now();
    port.write(request);
    std::size_t got = 0;
    while (got < sizeof reply) {
      IoResult r = port.read(std::span(reply + got, sizeof reply - got));
      if (r.status != Status::Ok) break;
      got += r.count;
    }
    const auto took = SteadyClock::now() - start;
    if (got != sizeof reply) ++failures;
    if (i >= 100)  // the first rounds warm caches and the scheduler
      micros.push_back(std::chrono::duration<double, std::micro>(took).count());
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
  };
  std::printf("%-34s rounds %6d  median %8.1f us  p90 %8.1f us  p99 %8.1f us  max %8.1f us%s\n",
              label, rounds, at(0.5), at(0.9), at(0.99), micros.back(),
              failures ? "  (incomplete replies!)" : "");
}

double threadCpuMicros() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// A read that waits out its whole time-out on a silent line: how much
// processor time the wait itself takes (poll should take next to none).
void measureSilentWait(SerialPort& port) {
  port.setTimeouts({MAXDWORD, MAXDWORD, 500, 0, 0});
  std::uint8_t b[1];
  const double cpu = threadCpuMicros();
  const auto start = SteadyClock::now();
  const IoResult r = port.read(b);
  const double wall = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
  std::printf("%-34s wall %7.1f ms  processor %7.1f us  (%s)\n", "silent 500 ms wait, termios port",
              wall, threadCpuMicros() - cpu, statusName(r.status));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;

  {
    auto pty = Pty::create();
    if (!pty) return 1;
    RawEchoPeer peer(pty->master());
    OpenResult r = openTermiosPort(pty->path());
    if (r.status != Status::Ok) return 1;
    measure("termios port, pty, raw echo peer", *r.port, rounds);
  }
  {
    auto pty = Pty::create();
    if (!pty) return 1;
    OpenResult r = openTermiosPort(pty->path());
    if (r.status != Status::Ok) return 1;
    measureSilentWait(*r.port);
  }
  {
    auto pty = Pty::create();
    if (!pty) return 1;
    PtySimulator simulator(std::make_unique<Echo>(), std::move(*pty));
    if (!simulator.start()) return 1;
    OpenResult r = openTermiosPort(simulator.path());
    if (r.status != Status::Ok) return 1;
    measure("termios port, pty, PtySimulator", *r.port, rounds);
  }
  {
    registerSimulator("bench-echo",
                      [](std::string_view, std::string&) { return std::make_unique<Echo>(); });
    OpenResult r = openSimulator("sim:bench-echo");
    if (r.status != Status::Ok) return 1;
    // At the default 9600 baud the in-process simulator keeps wire time:
    // 16 characters are 16.7 ms. Raise the rate to see the overhead alone.
    r.port->setLine({100'000'000, 8, Parity::None, StopBits::One});
    measure("in-process simulator (sim:)", *r.port, rounds);
  }
  return 0;
}
