#include "platform/serial/termios_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>

#include "platform/serial/linux_line.h"
#include "platform/serial/timeout_plan.h"

namespace kelm::serial {

namespace {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

bool isUnsupportedError(int e) {
  return e == ENOTTY || e == EINVAL || e == ENOSYS;
}

bool isGoneError(int e) {
  return e == EIO || e == ENXIO || e == ENODEV;
}

Status openErrorStatus(int e) {
  switch (e) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
      return Status::NotFound;
    case EBUSY:
    case EWOULDBLOCK:
      return Status::Busy;
    case EACCES:
    case EPERM:
      return Status::AccessDenied;
    default:
      return Status::Failure;
  }
}

class TermiosPort final : public SerialPort {
 public:
  TermiosPort(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~TermiosPort() override { close(); }

  const std::string& name() const override { return name_; }
  bool isOpen() const override { return fd_ >= 0 || gone_; }

  void close() override {
    // Output still queued goes out: the kernel drains it on close (for at
    // most the port's closing_wait), so a last frame written just before
    // is not lost. Callers that want it gone purge first.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    gone_ = false;
  }

  Status setLine(const LineSettings& s) override {
    if (Status st = usable(); st != Status::Ok) return st;
    if (checkLineSettings(s) != nullptr) return fail(Status::InvalidSetting, EINVAL);
    if (int e = detail::setLine(fd_, s)) {
      if (e == EINVAL) return fail(Status::InvalidSetting, e);
      return failFromErrno(e);
    }
    line_ = s;
    return Status::Ok;
  }
  LineSettings line() const override { return line_; }

  Status setTimeouts(const CommTimeouts& t) override {
    if (Status st = usable(); st != Status::Ok) return st;
    timeouts_ = t;
    return Status::Ok;
  }
  CommTimeouts timeouts() const override { return timeouts_; }

  IoResult read(std::span<std::uint8_t> buffer) override;
  IoResult write(std::span<const std::uint8_t> data) override;

  Status purge(unsigned flags) override {
    if (Status st = usable(); st != Status::Ok) return st;
    const bool rx = (flags & (PURGE_RXABORT | PURGE_RXCLEAR)) != 0;
    const bool tx = (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) != 0;
    if (!rx && !tx) return Status::Ok;
    const int queue = rx && tx ? TCIOFLUSH : (rx ? TCIFLUSH : TCOFLUSH);
    if (::tcflush(fd_, queue) != 0) return failFromErrno(errno);
    return Status::Ok;
  }

  CommErrors clearErrors() override;

  IoResult queuedInputBytes() override {
    if (Status st = usable(); st != Status::Ok) return {st, 0};
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0) return {failFromErrno(errno), 0};
    return {Status::Ok, static_cast<std::size_t>(n < 0 ? 0 : n)};
  }

  Status setRts(bool on) override { return modemLine(TIOCM_RTS, on); }
  Status setDtr(bool on) override { return modemLine(TIOCM_DTR, on); }

  Status transmitChar(std::uint8_t c) override {
    // Our writes go straight to the kernel queue, so nothing of ours is held
    // back that the byte could overtake. Like TransmitCommChar it must not
    // hang when the output is stuck: without a write time-out it gives up
    // after a second.
    const std::uint8_t one[1] = {c};
    const CommTimeouts saved = timeouts_;
    if (!detail::writeTimeout(timeouts_, 1)) timeouts_.WriteTotalTimeoutConstant = 1000;
    const IoResult r = write(one);
    timeouts_ = saved;
    return r.status;
  }

  Status waitTransmitted() override {
    if (Status st = usable(); st != Status::Ok) return st;
    while (::tcdrain(fd_) != 0) {
      if (errno == EINTR) continue;
      return failFromErrno(errno);
    }
    return Status::Ok;
  }

  Status transmitterEmpty(bool& empty) override {
    if (Status st = usable(); st != Status::Ok) return st;
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return failFromErrno(errno);
    if (queued > 0) {
      empty = false;
      return Status::Ok;
    }
    // The UART's own status says whether its shift register is empty; USB
    // adapters and ptys have no such register to ask.
    unsigned int lsr = 0;
    if (::ioctl(fd_, TIOCSERGETLSR, &lsr) != 0) {
      const int e = errno;
      if (isUnsupportedError(e)) return fail(Status::Unsupported, e);
      return failFromErrno(e);
    }
    empty = (lsr & TIOCSER_TEMT) != 0;
    return Status::Ok;
  }

  Status setRs485(const Rs485Settings& s) override;

  int lastSystemError() const override { return lastError_; }

  // Open-time set-up; returns 0 or errno.
  int prepare();

 private:
  Status usable() const {
    if (gone_) return Status::DeviceGone;
    if (fd_ < 0) return Status::NotOpen;
    return Status::Ok;
  }
  Status fail(Status st, int e) {
    lastError_ = e;
    return st;
  }
  Status failFromErrno(int e) {
    if (isGoneError(e)) return markGone(e);
    return fail(Status::Failure, e);
  }
  // The device went away: release it at once so it can come back under the
  // same node, and answer DeviceGone without touching anything until closed.
  Status markGone(int e) {
    lastError_ = e;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    gone_ = true;
    return Status::DeviceGone;
  }
  Status modemLine(int bit, bool on) {
    if (Status st = usable(); st != Status::Ok) return st;
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) {
      const int e = errno;
      if (isUnsupportedError(e)) return fail(Status::Unsupported, e);
      return failFromErrno(e);
    }
    return Status::Ok;
  }
  // Waits for `events` until `deadline` (none = forever). Returns the poll
  // revents, 0 on time-out, -1 with errno on failure. `startsNow` is the
  // whole wait when the deadline was set just now: the first wait then
  // needs no look at the clock.
  int waitFor(short events, std::optional<TimePoint> deadline,
              const std::chrono::milliseconds* startsNow = nullptr);

  int fd_;
  bool gone_ = false;
  std::string name_;
  LineSettings line_{};
  CommTimeouts timeouts_{};
  int lastError_ = 0;
  // Nothing is likely to be queued: the last read emptied the queue, or a
  // write went out since, whose answer has most likely not come yet.
  bool inputEmptied_ = false;
  std::optional<serial_icounter_struct> lastCounters_;
};

int TermiosPort::waitFor(short events, std::optional<TimePoint> deadline,
                         const std::chrono::milliseconds* startsNow) {
  // A whole wait in milliseconds that starts now needs neither the clock nor
  // a timespec.
  if (startsNow && startsNow->count() > 0 && startsNow->count() <= INT_MAX) {
    pollfd p{fd_, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(startsNow->count()));
    if (r > 0) return p.revents;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
  for (;;) {
    timespec ts{};
    timespec* timeout = nullptr;
    if (deadline) {
      // Interrupted waits go on to the deadline itself.
      const auto left = *deadline - SteadyClock::now();
      if (left <= SteadyClock::duration::zero()) return 0;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      timeout = &ts;
    }
    pollfd p{fd_, events, 0};
    const int r = ::ppoll(&p, 1, timeout, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) return 0;
    return p.revents;
  }
}

IoResult TermiosPort::read(std::span<std::uint8_t> buffer) {
  if (Status st = usable(); st != Status::Ok) return {st, 0};
  if (buffer.empty()) return {Status::Ok, 0};

  const detail::ReadPlan plan = detail::planRead(timeouts_, buffer.size());
  // The clock is read only when a wait or an interval needs it: most reads
  // find their bytes queued and return at once.
  std::optional<TimePoint> totalDeadline;
  const auto interval = plan.interval;
  const bool returnQueued = plan.returnQueued;
  const bool waitFirstByte = plan.returnAfterFirst;

  std::size_t got = 0;
  TimePoint lastByte{};
  // When nothing is likely to be queued, a read that may wait asks the
  // kernel to wait first: reading at once would most likely find nothing and
  // cost a system call that only says so.
  bool waitBeforeReading = inputEmptied_ && !returnQueued;
  for (;;) {
    if (!waitBeforeReading) {
      const ssize_t n = ::read(fd_, buffer.data() + got, buffer.size() - got);
      if (n == 0) return {markGone(EIO), got};
      if (n < 0) {
        const int e = errno;
        if (e == EINTR) continue;
        if (e != EAGAIN) return {failFromErrno(e), got};
        inputEmptied_ = true;
      } else {
        got += static_cast<std::size_t>(n);
        if (interval) lastByte = SteadyClock::now();
        // A terminal hands over everything it holds: a short read took all
        // that was queued.
        inputEmptied_ = got < buffer.size();
        if (!inputEmptied_) return {Status::Ok, got};
      }
      // Nothing queued now: decide how long to wait for more.
      if (returnQueued || (waitFirstByte && got > 0))
        return {got ? Status::Ok : Status::Timeout, got};
    }
    waitBeforeReading = false;
    // The total time counts from the first wait; no wait came before.
    const std::chrono::milliseconds* startsNow = nullptr;
    std::chrono::milliseconds whole{};
    if (plan.total && !totalDeadline) {
      whole = *plan.total;
      totalDeadline = SteadyClock::now() + whole;
      startsNow = &whole;
    }
    std::optional<TimePoint> deadline = totalDeadline;
    if (interval && got > 0) {
      const TimePoint intervalEnd = lastByte + *interval;
      if (!deadline || intervalEnd < *deadline) {
        deadline = intervalEnd;
        startsNow = nullptr;
      }
    }
    const int revents = waitFor(POLLIN, deadline, startsNow);
    if (revents < 0) return {failFromErrno(errno), got};
    if (revents == 0) return {got ? Status::Ok : Status::Timeout, got};
    if ((revents & POLLIN) == 0 && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
      return {markGone(EIO), got};
  }
}

IoResult TermiosPort::write(std::span<const std::uint8_t> data) {
  if (Status st = usable(); st != Status::Ok) return {st, 0};
  // The time-out counts from the first wait: a write that the driver takes
  // at once never reads the clock.
  std::optional<TimePoint> deadline;
  bool deadlineSet = false;

  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + sent, data.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      // A request is out: the next read most likely waits for its answer.
      inputEmptied_ = true;
      continue;
    }
    const int e = n == 0 ? EAGAIN : errno;
    if (e == EINTR) continue;
    if (e != EAGAIN) return {failFromErrno(e), sent};
    if (!deadlineSet) {
      if (const auto total = detail::writeTimeout(timeouts_, data.size()))
        deadline = SteadyClock::now() + *total;
      deadlineSet = true;
    }
    const int revents = waitFor(POLLOUT, deadline);
    if (revents < 0) return {failFromErrno(errno), sent};
    if (revents == 0) return {Status::Timeout, sent};
    if ((revents & POLLOUT) == 0 && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
      return {markGone(EIO), sent};
  }
  return {Status::Ok, sent};
}

CommErrors TermiosPort::clearErrors() {
  CommErrors r;
  if (Status st = usable(); st != Status::Ok) {
    r.status = st;
    return r;
  }
  serial_icounter_struct now{};
  if (::ioctl(fd_, TIOCGICOUNT, &now) == 0) {
    if (lastCounters_) {
      const auto& was = *lastCounters_;
      if (now.frame != was.frame) r.errors |= CE_FRAME;
      if (now.parity != was.parity) r.errors |= CE_RXPARITY;
      if (now.overrun != was.overrun) r.errors |= CE_OVERRUN;
      if (now.buf_overrun != was.buf_overrun) r.errors |= CE_RXOVER;
      if (now.brk != was.brk) r.errors |= CE_BREAK;
    }
    lastCounters_ = now;
  }
  int in = 0;
  if (::ioctl(fd_, FIONREAD, &in) != 0) {
    r.status = failFromErrno(errno);
    return r;
  }
  r.inQueue = static_cast<std::size_t>(in < 0 ? 0 : in);
  int out = 0;
  if (::ioctl(fd_, TIOCOUTQ, &out) == 0) r.outQueue = static_cast<std::size_t>(out < 0 ? 0 : out);
  return r;
}

Status TermiosPort::setRs485(const Rs485Settings& s) {
  if (Status st = usable(); st != Status::Ok) return st;
  serial_rs485 conf{};
  if (s.enabled) {
    conf.flags |= SER_RS485_ENABLED;
    if (s.rtsOnSend) conf.flags |= SER_RS485_RTS_ON_SEND;
    if (s.rtsAfterSend) conf.flags |= SER_RS485_RTS_AFTER_SEND;
    if (s.receiveDuringSend) conf.flags |= SER_RS485_RX_DURING_TX;
    conf.delay_rts_before_send = s.delayBeforeSendMs;
    conf.delay_rts_after_send = s.delayAfterSendMs;
  }
  if (::ioctl(fd_, TIOCSRS485, &conf) != 0) {
    const int e = errno;
    if (isUnsupportedError(e)) return fail(Status::Unsupported, e);
    return failFromErrno(e);
  }
  // The driver may have clamped the delays or refused the mode silently.
  serial_rs485 back{};
  if (::ioctl(fd_, TIOCGRS485, &back) == 0 && s.enabled && (back.flags & SER_RS485_ENABLED) == 0)
    return fail(Status::Unsupported, ENOTTY);
  return Status::Ok;
}

int TermiosPort::prepare() {
  // Advisory lock: TIOCEXCL does not stop root, which the services run as.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? EBUSY : errno;
  ::ioctl(fd_, TIOCEXCL);
  if (int e = detail::setRawMode(fd_)) return e;
  if (int e = detail::setLine(fd_, line_)) return e;
  // USB adapters otherwise batch input for up to 16 ms.
  serial_struct ss{};
  constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);
  if (::ioctl(fd_, TIOCGSERIAL, &ss) == 0 && (ss.flags & kLowLatency) == 0) {
    ss.flags |= kLowLatency;
    ::ioctl(fd_, TIOCSSERIAL, &ss);
  }
  // The program drives the modem lines itself; they start low.
  int lines = TIOCM_RTS | TIOCM_DTR;
  ::ioctl(fd_, TIOCMBIC, &lines);
  // Line errors count from here on.
  serial_icounter_struct counters{};
  if (::ioctl(fd_, TIOCGICOUNT, &counters) == 0) lastCounters_ = counters;
  // Bytes that arrived while nobody had the port open are stale.
  ::tcflush(fd_, TCIFLUSH);
  return 0;
}

}  // namespace

OpenResult openTermiosPort(const std::string& path, const std::string& name) {
  OpenResult result;
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    result.systemError = errno;
    result.status = openErrorStatus(result.systemError);
    return result;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    result.systemError = ENOTTY;
    result.status = Status::NotFound;
    return result;
  }
  auto port = std::make_unique<TermiosPort>(fd, name.empty() ? path : name);
  if (int e = port->prepare()) {
    result.systemError = e;
    result.status = openErrorStatus(e);
    return result;  // the port's destructor closes the descriptor
  }
  result.status = Status::Ok;
  result.port = std::move(port);
  return result;
}

}  // namespace kelm::serial
