#pragma once
// The service channel over a serial port at 115200 baud 8N1, and the dial-up
// modem on such a port.
#include <memory>
#include <ostream>
#include <string>

#include "platform/serial/serial_port.h"
#include "servicelink/access.h"

namespace kelm::servicelink {

// The standing time-outs of a link, milliseconds.
struct SerialTimeouts {
  std::uint32_t readInterval = 200;
  std::uint32_t readPerByte = 20;
  std::uint32_t readConstant = 2000;
  std::uint32_t writePerByte = 1;
  std::uint32_t writeConstant = 5000;
};

inline constexpr SerialTimeouts kFileLinkTimeouts{};
inline constexpr SerialTimeouts kCfgStudioTimeouts{200, 10, 5000, 1, 5000};
inline constexpr std::uint32_t kServiceBaud = 115200;

class SerialAccess : public AbstractAccess {
 public:
  // The port is named "COM%d" with the number; it opens through the port map.
  explicit SerialAccess(int portNumber, SerialTimeouts timeouts = kFileLinkTimeouts);
  explicit SerialAccess(std::string portName, SerialTimeouts timeouts = kFileLinkTimeouts);
  ~SerialAccess() override;

  int ReceiveWithTimeout(std::uint8_t* buffer, int n, int timeoutMs) override;
  int Send(const std::uint8_t* buffer, int n) override;
  bool Open() override;
  bool Close() override;
  void Purge() override;
  virtual bool IsOpen() const { return port_ != nullptr; }
  virtual void SetPortName(const std::string& name) { name_ = name; }

  const std::string& portName() const { return name_; }
  // The open port, for diagnostics; null when closed.
  const serial::SerialPort* port() const { return port_.get(); }

 private:
  bool applyStanding();

  std::string name_;
  SerialTimeouts timeouts_;
  std::unique_ptr<serial::SerialPort> port_;  // null when closed
};

// Modem codes printed by Dial and Connect.
inline constexpr int kModemNoAnswer = 100;
inline constexpr int kModemNotSent = 130;
inline constexpr int kModemNoConnection = 150;

// The one modem of a filelink run. Commands end with LF CR.
class GlobalModemObject : public SerialAccess {
 public:
  explicit GlobalModemObject(std::ostream& out);
  ~GlobalModemObject() override;

  virtual int Dial(int attempt);
  virtual int Connect();
  virtual int Hangup();
  virtual bool IsConnected() const { return connected_; }
  virtual int SendAndExpect(const std::string& command, const std::string& expected, int timeoutMs);

  void setInitString(std::string s) { init_ = std::move(s); }
  void setDialString(std::string s) { dial_ = std::move(s); }
  const std::string& initString() const { return init_; }
  const std::string& lastAnswer() const { return lastAnswer_; }
  // How long the init and dial answers are waited for (1 s and 25 s).
  void setAnswerTimeouts(int initMs, int dialMs) {
    initTimeoutMs_ = initMs;
    dialTimeoutMs_ = dialMs;
  }

 private:
  std::ostream& out_;
  std::string init_ = "ATZ";
  std::string dial_;
  std::string lastAnswer_;
  bool connected_ = false;
  int initTimeoutMs_ = 1000;
  int dialTimeoutMs_ = 25000;
};

// The modem line as a link: opening dials (once), closing keeps the call.
class ModemAccess : public AbstractAccess {
 public:
  ModemAccess(const std::string& portName, GlobalModemObject* modem);

  int ReceiveWithTimeout(std::uint8_t* buffer, int n, int timeoutMs) override {
    return modem_->ReceiveWithTimeout(buffer, n, timeoutMs);
  }
  int Send(const std::uint8_t* buffer, int n) override { return modem_->Send(buffer, n); }
  bool Open() override { return modem_->Connect() == 0; }
  bool Close() override {
    Purge();
    return true;
  }
  void Purge() override { modem_->Purge(); }

 private:
  GlobalModemObject* modem_;
};

}  // namespace kelm::servicelink
