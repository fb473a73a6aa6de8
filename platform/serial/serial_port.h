#pragma once
// One serial line as the programs see it: Win32 communication semantics
// (line settings, COMMTIMEOUTS, PurgeComm, ClearCommError, EscapeCommFunction,
// TransmitCommChar) over whatever backend carries the bytes: a termios device,
// an in-memory port on a virtual clock, or an in-process simulator.
//
// Every call returns a status value and never throws. A port object belongs
// to the one thread that uses it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kelm::serial {

enum class Status {
  Ok,
  Timeout,         // nothing (or not everything) arrived/left within the time-outs
  Unsupported,     // the device cannot do this at all (modem lines on a pty)
  DeviceGone,      // the device went away (USB adapter unplugged, pty master closed)
  NotOpen,         // the port is closed
  NotFound,        // no such device
  Busy,            // the device is open elsewhere
  AccessDenied,    // no permission to open the device
  InvalidSetting,  // settings the line cannot take (5 data bits with 2 stop bits, baud 0, ...)
  Failure,         // any other system failure; lastSystemError() tells which
};

// A short English word for logs ("ok", "timeout", "device gone", ...).
const char* statusName(Status s);

// Win32 MAXDWORD, the special value of the read time-outs.
inline constexpr std::uint32_t MAXDWORD = 0xFFFFFFFFu;

// COMMTIMEOUTS, milliseconds. The combinations keep their Win32 meaning:
//  - all read fields 0: a read waits until every requested byte has arrived;
//  - interval MAXDWORD, multiplier 0, constant 0: a read returns at once with
//    whatever is queued (possibly nothing);
//  - interval MAXDWORD, multiplier MAXDWORD, 0 < constant < MAXDWORD: a read
//    returns at once with what is queued; when nothing is, it waits up to the
//    constant for the first byte and returns as soon as one arrives;
//  - otherwise the total time-out is multiplier * requested + constant (0 =
//    none) and the interval time-out (0 = none) runs between two bytes once the
//    first has arrived.
// Write total time-out = multiplier * count + constant; 0 and 0 = none.
struct CommTimeouts {
  std::uint32_t ReadIntervalTimeout = 0;
  std::uint32_t ReadTotalTimeoutMultiplier = 0;
  std::uint32_t ReadTotalTimeoutConstant = 0;
  std::uint32_t WriteTotalTimeoutMultiplier = 0;
  std::uint32_t WriteTotalTimeoutConstant = 0;

  friend bool operator==(const CommTimeouts&, const CommTimeouts&) = default;
};

// Parity and stop-bit codes are the Win32 DCB values.
enum class Parity : std::uint8_t { None = 0, Odd = 1, Even = 2 };
enum class StopBits : std::uint8_t { One = 0, OneAndHalf = 1, Two = 2 };

struct LineSettings {
  std::uint32_t baud = 9600;  // any positive rate, standard or not
  int dataBits = 8;           // 5..8
  Parity parity = Parity::None;
  StopBits stopBits = StopBits::One;

  friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// Why settings cannot be applied, or nullptr when they can. As on Win32, one
// and a half stop bits go only with 5 data bits and two stop bits never do.
const char* checkLineSettings(const LineSettings& s);

// Bits one character occupies on the wire, in half bits (start + data +
// parity + stop; 1.5 stop bits make this odd), and the time it takes.
int halfBitsPerCharacter(const LineSettings& s);
std::chrono::nanoseconds characterTime(const LineSettings& s);

// PurgeComm flags.
inline constexpr unsigned PURGE_TXABORT = 0x0001;
inline constexpr unsigned PURGE_RXABORT = 0x0002;
inline constexpr unsigned PURGE_TXCLEAR = 0x0004;
inline constexpr unsigned PURGE_RXCLEAR = 0x0008;

// ClearCommError line-error bits.
inline constexpr std::uint32_t CE_RXOVER = 0x0001;    // input buffer overflow
inline constexpr std::uint32_t CE_OVERRUN = 0x0002;   // character overrun
inline constexpr std::uint32_t CE_RXPARITY = 0x0004;  // parity error
inline constexpr std::uint32_t CE_FRAME = 0x0008;     // framing error
inline constexpr std::uint32_t CE_BREAK = 0x0010;     // break condition

enum class ModemLine { Rts, Dtr };

// EscapeCommFunction codes, for callers that keep the Win32 switch table.
enum class EscapeFunction : int { SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6 };

// Kernel RS-485 mode (TIOCSRS485): the driver switches RTS around each
// transmission itself.
struct Rs485Settings {
  bool enabled = false;
  bool rtsOnSend = true;      // RTS level while sending
  bool rtsAfterSend = false;  // RTS level after sending
  std::uint32_t delayBeforeSendMs = 0;
  std::uint32_t delayAfterSendMs = 0;
  bool receiveDuringSend = false;
};

struct IoResult {
  Status status = Status::Ok;
  std::size_t count = 0;  // bytes read or written, also on Timeout
};

struct CommErrors {
  Status status = Status::Ok;
  std::uint32_t errors = 0;  // CE_* bits since the last call; 0 where the driver cannot tell
  std::size_t inQueue = 0;   // bytes waiting to be read
  std::size_t outQueue = 0;  // bytes not yet sent, where the driver tells
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // The name the port was opened by, e.g. "COM3" or "/dev/ttyUSB0".
  virtual const std::string& name() const = 0;
  virtual bool isOpen() const = 0;
  // Closes the device; further calls answer NotOpen. Safe to call twice.
  virtual void close() = 0;

  virtual Status setLine(const LineSettings& s) = 0;
  virtual LineSettings line() const = 0;
  virtual Status setTimeouts(const CommTimeouts& t) = 0;
  virtual CommTimeouts timeouts() const = 0;

  // ReadFile: Ok with 1..buffer.size() bytes (fewer than asked when the
  // time-outs end the read after some bytes, as ReadFile does), Timeout with
  // count 0 when nothing arrived, DeviceGone when the device went away.
  virtual IoResult read(std::span<std::uint8_t> buffer) = 0;
  // WriteFile: Ok when every byte was queued for sending, Timeout with the
  // count that was when the write total time-out ran out.
  virtual IoResult write(std::span<const std::uint8_t> data) = 0;

  // PurgeComm with PURGE_* flags.
  virtual Status purge(unsigned flags) = 0;
  // ClearCommError: returns and clears the line-error mask, with queue sizes.
  virtual CommErrors clearErrors() = 0;
  // Bytes waiting in the input queue (ClearCommError's cbInQue).
  virtual IoResult queuedInputBytes() = 0;

  // Modem control lines. Unsupported where the device has none.
  virtual Status setRts(bool on) = 0;
  virtual Status setDtr(bool on) = 0;
  Status escape(EscapeFunction f);

  // TransmitCommChar: sends one byte ahead of anything still in the output
  // buffer.
  virtual Status transmitChar(std::uint8_t c) = 0;
  // Returns once every written byte has left the port (tcdrain). It may
  // block for as long as the device holds its output back: code that must
  // stay responsive asks transmitterEmpty() on its own clock instead.
  virtual Status waitTransmitted() = 0;
  // Asked without waiting: whether the last written byte has left the
  // transmitter, its shift register included (Ok with `empty` set), or
  // Unsupported where the device cannot tell.
  virtual Status transmitterEmpty(bool& empty) = 0;

  // Kernel RS-485 mode. Unsupported when the driver does not offer it.
  virtual Status setRs485(const Rs485Settings& s) = 0;

  // errno of the last call that answered Failure (or any other error), 0 when none.
  virtual int lastSystemError() const = 0;
};

// Result of opening a port by name.
struct OpenResult {
  Status status = Status::Failure;
  int systemError = 0;  // errno when status says the system refused
  std::unique_ptr<SerialPort> port;
};

// Text of a system error number, for failure reports.
std::string systemErrorText(int error);

}  // namespace kelm::serial
