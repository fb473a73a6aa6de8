/*
 * Runs a simulated device on the master side of a pty in one thread. That thread passes bytes read
 * from the master to the device's onReceive and calls onTick at the time it asked for. It writes
 * replies the device queued on the Line once they fall due. It sleeps in ppoll on the master and
 * on a self-pipe; stop and unplug write to the pipe to wake it and then join it. The master is
 * made non-blocking first, so a program that stops reading cannot stall the loop.
 */
#include "platform/serial/pty_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/serial/linux_line.h"

namespace kelm::serial {

namespace {

using TimePoint = sysobj::Clock::TimePoint;

}  // namespace

// The simulator's end of the pty: replies wait in time order until due.
class PtySimulator::Line final : public SimLine {
 public:
  explicit Line(int master) : master_(master) {}

  void send(std::span<const std::uint8_t> bytes, TimePoint at) override {
    // A pty moves bytes at once, whatever the baud: only the device's own
    // delays are kept, not the wire time of what it sends.
    if (bytes.empty()) return;
    Due d{at, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    // upper_bound keeps the queue sorted by time and puts a new reply after others with the same
    // time, so replies sent for one instant leave in the order they were sent.
    auto pos = std::upper_bound(due_.begin(), due_.end(), d,
                                [](const Due& a, const Due& b) { return a.at < b.at; });
    due_.insert(pos, std::move(d));
  }
  void sendAt(std::uint8_t byte, TimePoint at) override { send(std::span(&byte, 1), at); }
  // Settings are read from the master at each call; when they cannot be read, the defaults (9600
  // 8N1) are reported.
  LineSettings line() const override { return detail::getLine(master_).value_or(LineSettings{}); }
  const sysobj::Clock& clock() const override { return sysobj::systemClock(); }
  void disconnect() override { disconnected_ = true; }
  bool disconnected() const { return disconnected_; }

  // Writes what is due; returns false when the master refuses for good.
  bool flush(TimePoint now) {
    // Writes can be partial; sent records progress, and the rest of that reply goes out on a later
    // pass before anything behind it.
    while (!due_.empty() && due_.front().at <= now) {
      Due& d = due_.front();
      const ssize_t n = ::write(master_, d.bytes.data() + d.sent, d.bytes.size() - d.sent);
      if (n < 0) {
        if (errno == EINTR) continue;
        // On EAGAIN the reply stays at the front, and blocked() then makes run wait for POLLOUT;
        // any other error ends the serving thread.
        return errno == EAGAIN;  // the program is not reading; try when it does
      }
      d.sent += static_cast<std::size_t>(n);
      if (d.sent == d.bytes.size()) due_.erase(due_.begin());
    }
    return true;
  }
  // True when a reply is due but could not be written, which means the master is full.
  bool blocked(TimePoint now) const { return !due_.empty() && due_.front().at <= now; }
  std::optional<TimePoint> nextDue() const {
    if (due_.empty()) return std::nullopt;
    return due_.front().at;
  }

 private:
  struct Due {
    TimePoint at;
    std::vector<std::uint8_t> bytes;
    std::size_t sent = 0;
  };
  int master_;
  bool disconnected_ = false;
  std::vector<Due> due_;
};

PtySimulator::PtySimulator(std::unique_ptr<SimDevice> device, Pty pty)
    : device_(std::move(device)), pty_(std::move(pty)) {}

PtySimulator::~PtySimulator() {
  stop();
  // The pipe is closed only after stop has joined the thread, which is its one reader.
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

bool PtySimulator::start(int* error) {
  // Already running: no second thread is made.
  if (thread_.joinable()) return true;
  // The pipe is made once and reused if the simulator is started again. Non-blocking, so the drain
  // loop ends and a waker never blocks.
  if (wake_[0] < 0 && ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = errno;
    return false;
  }
  const int flags = ::fcntl(pty_.master(), F_GETFL);
  // Without O_NONBLOCK, a read or write on the master could hang the thread past a wake-up.
  if (flags >= 0) ::fcntl(pty_.master(), F_SETFL, flags | O_NONBLOCK);
  // Cleared so that start after stop serves again.
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void PtySimulator::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  const char c = 's';
  // One byte is enough to wake ppoll; if the pipe is full, a wake-up is already pending, so the
  // result is ignored.
  [[maybe_unused]] ssize_t ignored = ::write(wake_[1], &c, 1);
  thread_.join();
}

void PtySimulator::unplug() {
  // With no thread serving, the master is closed directly.
  if (!thread_.joinable()) {
    pty_.closeMaster();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, which the thread also holds while reading and clearing the flag.
    unplugRequested_ = true;
  }
  const char c = 'u';
  [[maybe_unused]] ssize_t ignored = ::write(wake_[1], &c, 1);
  thread_.join();
}

void PtySimulator::run() {
  const int master = pty_.master();
  Line line(master);
  std::vector<std::uint8_t> buffer(4096);
  // The first tick is asked before the loop, so its answer sets the first timeout.
  std::optional<TimePoint> tick = device_->onTick(sysobj::systemClock().now(), line);
  for (;;) {
    TimePoint now = sysobj::systemClock().now();
    if (tick && *tick <= now) {
      tick = device_->onTick(now, line);
      // now is read again because onTick takes time and may queue replies due at once.
      now = sysobj::systemClock().now();
    }
    // false only when the master refused a write for a reason other than EAGAIN or EINTR.
    if (!line.flush(now)) break;

    timespec ts{};
    timespec* timeout = nullptr;
    // While a due reply is blocked, its time is already past and would make a zero timeout and a
    // busy loop; the wait is for POLLOUT instead.
    std::optional<TimePoint> next = line.blocked(now) ? std::nullopt : line.nextDue();
    if (tick && (!next || *tick < *next)) next = tick;
    if (next) {
      // Negative gaps clamp to 0. A next time 2.5 ms ahead gives ns = 2,500,000, so tv_sec 0 and
      // tv_nsec 2,500,000. With nothing scheduled the timeout stays null and ppoll waits until the
      // master or the pipe is ready.
      const auto ns = std::max<std::int64_t>(0, (*next - now).count());
      ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      timeout = &ts;
    }
    const short masterEvents = line.blocked(now) ? short(POLLIN | POLLOUT) : short(POLLIN);
    pollfd fds[2] = {{master, masterEvents, 0}, {wake_[0], POLLIN, 0}};
    const int r = ::ppoll(fds, 2, timeout, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) {
      char drain[16];
      // Drains every wake byte, so several requests still cost one pass.
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
      bool unplug = false;
      {
        std::lock_guard lock(mutex_);
        unplug = std::exchange(unplugRequested_, false);
      }
      // An unplug request wins over a stop that arrives together with it, so the master is still
      // closed.
      if (unplug) {
        pty_.closeMaster();
        return;
      }
      if (stopping_) return;
    }
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::read(master, buffer.data(), buffer.size());
      if (n > 0) {
        device_->onReceive(std::span(buffer.data(), static_cast<std::size_t>(n)),
                           sysobj::systemClock().now(), line);
        // The device can call disconnect while it handles input; closing the master here lets the
        // program see its device go away.
        if (line.disconnected()) {
          pty_.closeMaster();
          return;
        }
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      }
    }
  }
}

int servePtyUntilSignal(std::string_view simName, const std::string& linkPath) {
  std::string error;
  std::unique_ptr<SimDevice> device = makeSimDevice(simName, error);
  if (!device) {
    std::fprintf(stderr, "%s\n", error.c_str());
    // Exit code 2 for a simulator name that does not make a device, 1 for system failures below.
    return 2;
  }
  int e = 0;
  std::optional<Pty> pty = Pty::create(linkPath, &e);
  if (!pty) {
    std::fprintf(stderr, "cannot create a pty: %s\n", systemErrorText(e).c_str());
    return 1;
  }
  // Block the stop signals before the serving thread starts, so it inherits
  // the mask and only sigwait below sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocks the signals in this thread, so the serving thread started later inherits the mask.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  PtySimulator simulator(std::move(device), std::move(*pty));
  if (!simulator.start(&e)) {
    std::fprintf(stderr, "cannot start: %s\n", systemErrorText(e).c_str());
    return 1;
  }
  // Flushed at once, so a parent reading standard output through a pipe gets the path before the
  // wait.
  std::printf("%s\n", simulator.path().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  simulator.stop();
  return 0;
}

}  // namespace kelm::serial
