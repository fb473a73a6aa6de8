#pragma once
// Line set-up through the kernel's termios2 interface, which takes any baud
// rate (BOTHER). Kept apart from <termios.h>, whose struct termios clashes
// with the kernel headers.
#include <cstdint>
#include <optional>

#include "platform/serial/serial_port.h"

namespace kelm::serial::detail {

// Raw 8-bit mode: no echo, no line editing, no signals, no CR/LF or flow
// control translation, receiver on, modem status ignored. A read blocks for
// one byte unless the descriptor is non-blocking. Returns 0 or errno.
int setRawMode(int fd);

// Speed, character size, parity and stop bits. Returns 0 or errno; EINVAL
// when the driver settled on a speed more than 3% away from the one asked.
int setLine(int fd, const LineSettings& s);

// The settings a descriptor's line has now (on a pty master: those the
// slave's user set, as far as a pty keeps them).
std::optional<LineSettings> getLine(int fd);

}  // namespace kelm::serial::detail
