/*
 * Opens a named serial port for the service channel and keeps it at its standing settings: 115200
 * baud 8N1, the link's SerialTimeouts and an input purge. These are applied on every Open and
 * restored after any read that is given its own time-out. GlobalModemObject uses that port to
 * drive a dial-up modem with text commands, checks each answer for an expected word and echoes the
 * answer to the output stream. ModemAccess presents the modem as an AbstractAccess: opening it
 * dials through Connect, while closing only purges input, so the call stays up for the next
 * exchange.
 */
#include "servicelink/serial_access.h"

#include <cstdio>

#include "platform/serial/open_port.h"
#include "platform/text/codepage.h"

namespace kelm::servicelink {

namespace {

// The 32-byte buffer holds "COM" and any int with its sign, so the name is never cut; 3 gives
// "COM3".
std::string comName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "COM%d", number);
  return name;
}

// Only input is discarded: every write here is synchronous, so the output
// queue holds nothing but bytes the program has just sent, and flushing it
// right after a write (the protocol purges straight after its ready signal)
// would throw that signal away before the controller saw it.
constexpr unsigned kPurgeAll = serial::PURGE_RXABORT | serial::PURGE_RXCLEAR;

}  // namespace

SerialAccess::SerialAccess(int portNumber, SerialTimeouts timeouts)
    : name_(comName(portNumber)), timeouts_(timeouts) {}

SerialAccess::SerialAccess(std::string portName, SerialTimeouts timeouts)
    : name_(std::move(portName)), timeouts_(timeouts) {}

SerialAccess::~SerialAccess() {
  SerialAccess::Close();
}

// Keeps the port's other line fields, then sets speed, framing and the standing time-outs and
// purges input. It stops at the first call that fails and returns false.
bool SerialAccess::applyStanding() {
  serial::LineSettings line = port_->line();
  line.baud = kServiceBaud;
  line.dataBits = 8;
  line.parity = serial::Parity::None;
  line.stopBits = serial::StopBits::One;
  if (port_->setLine(line) != serial::Status::Ok) return false;
  serial::CommTimeouts t;
  t.ReadIntervalTimeout = timeouts_.readInterval;
  t.ReadTotalTimeoutMultiplier = timeouts_.readPerByte;
  t.ReadTotalTimeoutConstant = timeouts_.readConstant;
  t.WriteTotalTimeoutMultiplier = timeouts_.writePerByte;
  t.WriteTotalTimeoutConstant = timeouts_.writeConstant;
  if (port_->setTimeouts(t) != serial::Status::Ok) return false;
  return port_->purge(kPurgeAll) == serial::Status::Ok;
}

// On a port that is already open nothing is reopened: the standing settings are applied again,
// which also drops any pending input.
bool SerialAccess::Open() {
  if (port_ == nullptr) {
    serial::OpenResult opened = serial::openPort(name_);
    if (opened.status != serial::Status::Ok || opened.port == nullptr) return false;
    port_ = std::move(opened.port);
  }
  return applyStanding();
}

bool SerialAccess::Close() {
  if (port_ == nullptr) return false;
  port_->close();
  port_.reset();
  return true;
}

void SerialAccess::Purge() {
  if (port_ != nullptr) port_->purge(kPurgeAll);
}

// A positive timeoutMs replaces the standing time-outs for this one read: with 1000 ms and n = 255
// the total limit is 1000 + 100 × 255 ms, but a 1000 ms gap between bytes ends it earlier. A
// time-out still returns the bytes that came, so 0 means silence. Afterwards applyStanding
// restores the settings and purges input, so bytes left unread are lost.
int SerialAccess::ReceiveWithTimeout(std::uint8_t* buffer, int n, int timeoutMs) {
  if (port_ == nullptr || n < 0) return kLinkReadFailed;
  if (timeoutMs > 0) {
    serial::CommTimeouts t;
    t.ReadIntervalTimeout = static_cast<std::uint32_t>(timeoutMs);
    t.ReadTotalTimeoutMultiplier = 100;
    t.ReadTotalTimeoutConstant = static_cast<std::uint32_t>(timeoutMs);
    if (port_->setTimeouts(t) != serial::Status::Ok) return kLinkTimeoutsFailed;
  }
  int result = 0;
  if (n > 0) {
    serial::IoResult r = port_->read(std::span(buffer, static_cast<std::size_t>(n)));
    if (r.status == serial::Status::Ok || r.status == serial::Status::Timeout) {
      result = static_cast<int>(r.count);
    } else {
      result = kLinkReadFailed;
    }
  }
  if (timeoutMs > 0) applyStanding();
  return result;
}

int SerialAccess::Send(const std::uint8_t* buffer, int n) {
  if (port_ == nullptr || n <= 0) return kLinkWriteFailed;
  serial::IoResult r = port_->write(std::span(buffer, static_cast<std::size_t>(n)));
  if (r.status != serial::Status::Ok || r.count != static_cast<std::size_t>(n)) {
    return kLinkWriteFailed;
  }
  return n;
}

// ---- modem

GlobalModemObject::GlobalModemObject(std::ostream& out) : SerialAccess(std::string()), out_(out) {}

GlobalModemObject::~GlobalModemObject() {
  if (connected_) {
    Close();  // closing the port ends the call
    connected_ = false;
  }
}

// The purge keeps an earlier answer from being matched. Only 255 bytes go into the zeroed 256-byte
// buffer, so the text always ends with a zero. Matching is a substring search, and the echo shows
// bytes below 32 as dots.
int GlobalModemObject::SendAndExpect(const std::string& command, const std::string& expected,
                                     int timeoutMs) {
  Purge();
  std::string line = command + "\n\r";
  int sent =
      Send(reinterpret_cast<const std::uint8_t*>(line.data()), static_cast<int>(line.size()));
  if (sent != static_cast<int>(line.size())) {
    lastAnswer_.clear();
    return kModemNotSent;
  }
  std::uint8_t buffer[256] = {};
  int n = ReceiveWithTimeout(buffer, 255, timeoutMs);
  if (n >= 1) {
    std::string answer(reinterpret_cast<const char*>(buffer));  // up to the first zero
    std::string shown = answer;
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 32) c = '.';
    }
    out_ << "Модем: "
         << "'" << text::toUtf8(shown, text::Codepage::Cp1251) << "'"
         << "\n"
         << std::flush;
    lastAnswer_ = answer;
    if (answer.find(expected) != std::string::npos) return 0;
  }
  lastAnswer_.clear();
  return kModemNoAnswer;
}

int GlobalModemObject::Dial(int attempt) {
  out_ << "Соединение. Попытка № " << attempt << "\n" << std::flush;
  int r = SendAndExpect("ATD" + dial_, "CONNECT", dialTimeoutMs_);
  if (r != 0) {
    out_ << "Не удалось соединиться. Код ошибки: " << r << "\n" << std::flush;
  } else {
    out_ << "ok\n" << std::flush;
  }
  return r;
}

// The init string is sent once. After a failed dial the port is closed and reopened before the
// next of four attempts, with no new init. A call that is already up returns 0 without touching
// the port.
int GlobalModemObject::Connect() {
  if (connected_) return 0;
  if (!SerialAccess::Open()) return kModemNoAnswer;
  out_ << "Инициализация модема: " << init_ << " " << std::flush;
  int r = SendAndExpect(init_, "OK", initTimeoutMs_);
  if (r != 0) {
    out_ << "модем не отвечает\n" << std::flush;
    return r;
  }
  out_ << "OK\n" << std::flush;
  for (int attempt = 1; attempt <= 4; ++attempt) {
    if (Dial(attempt) == 0) {
      out_ << "Cоединение установленно\n" << std::flush;  // the first letter is a Latin C
      connected_ = true;
      return 0;
    }
    if (attempt < 4) {
      Close();
      if (!SerialAccess::Open()) return kModemNoAnswer;
    }
  }
  return kModemNoConnection;
}

int GlobalModemObject::Hangup() {
  if (IsOpen()) Close();
  connected_ = false;
  return 0;
}

// The modem is shared: this sets its port name, and every call goes through the pointer, so the
// modem must stay valid while this link is used.
ModemAccess::ModemAccess(const std::string& portName, GlobalModemObject* modem) : modem_(modem) {
  modem_->SetPortName(portName);
}

}  // namespace kelm::servicelink
