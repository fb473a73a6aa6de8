/*
 * Implements the backend-independent helpers of the serial layer: status names, checks of line
 * settings against the Win32 rules, character time on the wire, the mapping of escape codes onto
 * the RTS and DTR setters, and errno text.
 */
#include "platform/serial/serial_port.h"

#include <cstring>

namespace kelm::serial {

const char* statusName(Status s) {
  switch (s) {
    case Status::Ok:
      return "ok";
    case Status::Timeout:
      return "timeout";
    case Status::Unsupported:
      return "unsupported";
    case Status::DeviceGone:
      return "device gone";
    case Status::NotOpen:
      return "not open";
    case Status::NotFound:
      return "not found";
    case Status::Busy:
      return "busy";
    case Status::AccessDenied:
      return "access denied";
    case Status::InvalidSetting:
      return "invalid setting";
    case Status::Failure:
      return "failure";
  }
  // Reached only by a value outside the enumerators, for example one cast from an integer.
  return "unknown";
}

const char* checkLineSettings(const LineSettings& s) {
  if (s.baud == 0) return "baud rate 0";
  if (s.dataBits < 5 || s.dataBits > 8) return "data bits outside 5..8";
  switch (s.parity) {
    case Parity::None:
    case Parity::Odd:
    case Parity::Even:
      break;
    // Catches parity codes outside 0..2 that were cast into the enum.
    default:
      return "unknown parity";
  }
  switch (s.stopBits) {
    case StopBits::One:
      break;
    case StopBits::OneAndHalf:
      // A UART makes 1.5 stop bits only for 5-bit characters.
      if (s.dataBits != 5) return "1.5 stop bits need 5 data bits";
      break;
    case StopBits::Two:
      if (s.dataBits == 5) return "2 stop bits cannot go with 5 data bits";
      break;
    default:
      return "unknown stop bits";
  }
  return nullptr;
}

int halfBitsPerCharacter(const LineSettings& s) {
  // Start bit plus data bits, counted in half bits. For 8N1 that is 2 × 9 = 18, plus 2 for one
  // stop bit, so 20 half bits or 10 bits. For 5 data bits with 1.5 stop bits it is 12 + 3 = 15.
  int halfBits = 2 * (1 + s.dataBits);
  if (s.parity != Parity::None) halfBits += 2;
  switch (s.stopBits) {
    case StopBits::One:
      halfBits += 2;
      break;
    case StopBits::OneAndHalf:
      halfBits += 3;
      break;
    case StopBits::Two:
      halfBits += 4;
      break;
  }
  return halfBits;
}

std::chrono::nanoseconds characterTime(const LineSettings& s) {
  // Baud 0 gives zero instead of dividing by zero.
  if (s.baud == 0) return std::chrono::nanoseconds(0);
  const auto halfBits = static_cast<std::uint64_t>(halfBitsPerCharacter(s));
  // Rounded to the nearest nanosecond: halfBits * 1e9 / (2 * baud).
  const std::uint64_t denominator = 2ull * s.baud;
  // At 9600 baud with 8N1: (20 × 1e9 + 9600) / 19200 = 1,041,667 ns per character; adding half the
  // denominator rounds rather than truncates.
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>((halfBits * 1'000'000'000ull + denominator / 2) / denominator));
}

Status SerialPort::escape(EscapeFunction f) {
  switch (f) {
    case EscapeFunction::SETRTS:
      return setRts(true);
    case EscapeFunction::CLRRTS:
      return setRts(false);
    case EscapeFunction::SETDTR:
      return setDtr(true);
    case EscapeFunction::CLRDTR:
      return setDtr(false);
  }
  // Reached for codes outside the four enumerators, for example an integer cast to EscapeFunction.
  return Status::InvalidSetting;
}

std::string systemErrorText(int error) {
  char buffer[256] = {};
  // GNU strerror_r returns the text, which may or may not be in buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  // If no text comes back, a generic "error N" is used instead.
  return text ? std::string(text) : std::string("error ") + std::to_string(error);
}

}  // namespace kelm::serial
