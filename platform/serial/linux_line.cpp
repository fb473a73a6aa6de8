#include "platform/serial/linux_line.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace kelm::serial::detail {

namespace {

int getTermios(int fd, termios2& t) {
  return ioctl(fd, TCGETS2, &t) == 0 ? 0 : errno;
}
int putTermios(int fd, const termios2& t) {
  return ioctl(fd, TCSETS2, &t) == 0 ? 0 : errno;
}

}  // namespace

int setRawMode(int fd) {
  termios2 t{};
  if (int e = getTermios(fd, t)) return e;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | IMAXBEL | IGNPAR);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
  // The program drives DTR itself: closing must not drop it behind its back.
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | HUPCL);
  t.c_cflag |= CLOCAL | CREAD;
  // VMIN 1 makes a non-blocking read without data fail with EAGAIN, so a
  // read of 0 bytes can only mean the other end hung up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return putTermios(fd, t);
}

int setLine(int fd, const LineSettings& s) {
  if (checkLineSettings(s) != nullptr) return EINVAL;
  termios2 t{};
  if (int e = getTermios(fd, t)) return e;

  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD |
                                      CSTOPB | CMSPAR);
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = s.baud;
  t.c_ospeed = s.baud;
  switch (s.dataBits) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    default:
      t.c_cflag |= CS8;
      break;
  }
  if (s.parity != Parity::None) {
    t.c_cflag |= PARENB;
    if (s.parity == Parity::Odd) t.c_cflag |= PARODD;
  }
  // Bytes with parity or framing errors are passed on as received, as Win32
  // does without an error character; the driver's error counters still see
  // them (clearErrors). INPCK would turn each into a NUL instead.
  t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
  // With 5-bit characters CSTOPB gives 1.5 stop bits, otherwise 2.
  if (s.stopBits != StopBits::One) t.c_cflag |= CSTOPB;
  if (int e = putTermios(fd, t)) return e;

  termios2 back{};
  if (int e = getTermios(fd, back)) return e;
  // A UART rounds the rate to what its divisor can make; refuse what is too
  // far off to talk to anything.
  const auto want = static_cast<std::int64_t>(s.baud);
  const auto got = static_cast<std::int64_t>(back.c_ospeed);
  const std::int64_t diff = got > want ? got - want : want - got;
  if (diff * 100 > want * 3) return EINVAL;
  return 0;
}

std::optional<LineSettings> getLine(int fd) {
  termios2 t{};
  if (getTermios(fd, t) != 0) return std::nullopt;
  LineSettings s;
  s.baud = t.c_ospeed;
  switch (t.c_cflag & CSIZE) {
    case CS5:
      s.dataBits = 5;
      break;
    case CS6:
      s.dataBits = 6;
      break;
    case CS7:
      s.dataBits = 7;
      break;
    default:
      s.dataBits = 8;
      break;
  }
  if (t.c_cflag & PARENB) s.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
  if (t.c_cflag & CSTOPB) s.stopBits = s.dataBits == 5 ? StopBits::OneAndHalf : StopBits::Two;
  return s;
}

}  // namespace kelm::serial::detail
