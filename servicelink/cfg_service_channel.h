#pragma once
// The configurator's form of the service protocol (also used by the firmware
// updater). Same packets as filelink's channel, different handling: failures
// are error numbers with fixed texts, an abort event can end any operation,
// command and file-read bodies are read 128 bytes at a time, file-read
// checksums are verified, files are written in 4500-byte blocks and an
// exchange is closed with EndExchange.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sysobj/event.h"
#include "servicelink/access.h"
#include "servicelink/packet_io.h"
#include "servicelink/packets.h"

namespace kelm::servicelink {

// Error numbers of the configurator form.
enum CfgError : int {
  kCfgAborted = 0,
  kCfgPortBusy = 1,
  kCfgNoSocket = 2,
  kCfgNotConnected = 3,
  kCfgPortSetup = 4,
  kCfgSerialWrite = 5,
  kCfgSerialRead = 6,
  kCfgTcpWrite = 7,
  kCfgTcpRead = 8,
  kCfgReadNotAccepted = 9,
  kCfgTargetNotCreated = 10,
  kCfgSourceNotOpened = 11,
  kCfgNoAcknowledge = 12,
  kCfgCommandFailed = 13,
};

// The message shown for an error number.
std::string_view cfgErrorText(int error);

enum class LinkKind { Serial, Tcp };

inline constexpr std::size_t kCfgWriteBlockSize = 4500;
// The longest name whose field still fits the 128-byte header packet.
inline constexpr std::size_t kCfgMaxNameLength = 120;
// Bound on the repetitions only the controller can end.
inline constexpr int kCfgControllerLoopLimit = 12;

// Empty = success; otherwise the error number.
using CfgResult = std::optional<int>;

class CfgServiceChannel : private PacketIo {
 public:
  // The link is opened by Connect and belongs to the caller. `abort`, when
  // given, is tested before every read and write.
  CfgServiceChannel(AbstractAccess& link, LinkKind kind, const sysobj::Event* abort = nullptr);

  CfgResult Connect();
  CfgResult ExecuteCommand(std::string_view text);
  // Creates `folder`/`name` once the controller accepted the request.
  CfgResult GetFile(std::string_view name, const std::filesystem::path& folder);
  CfgResult PutFile(std::string_view name, const std::filesystem::path& path);
  CfgResult EndExchange();
  // The controller's 32-bit type code.
  CfgResult QueryType(std::uint32_t& type);

  const std::string& replyText() const { return reply_; }

 private:
  struct Failure {
    int error;
  };
  void checkAbort() const;
  int receive(std::size_t offset, int n);
  void send(std::span<const std::uint8_t> bytes);
  void sendPacket(std::uint16_t number, bool last, std::span<const std::uint8_t> body);
  void sendControl(std::uint16_t code, std::uint16_t number);
  // Sends the 6 bytes last received with a new code and number.
  void sendBack(std::uint16_t code, std::uint16_t number);
  void resendLastControl();
  std::optional<ControlPacket> receiveControl(int& count);
  PacketHeader header() const;
  void commandExchange(std::string_view text);
  void getFile(std::string_view name, const std::filesystem::path& folder);
  void putFile(std::string_view name, const std::filesystem::path& path);
  void sendAcknowledged(std::span<const std::uint8_t> packet, std::uint16_t number);

  // PacketIo
  std::span<std::uint8_t> packetBuffer() override { return buffer_; }
  int receiveInto(std::size_t offset, int n) override { return receive(offset, n); }
  void sendControlPacket(std::uint16_t code, std::uint16_t number) override {
    sendControl(code, number);
  }
  void answerRepeat() override { resendLastControl(); }
  void purgeLink() override { link_.Purge(); }
  void pause(std::chrono::milliseconds) override {}
  template <class F>
  CfgResult guarded(F&& body);

  AbstractAccess& link_;
  LinkKind kind_;
  const sysobj::Event* abort_;
  std::array<std::uint8_t, kPacketBufferSize> buffer_{};
  Bytes lastAnswer_ = Bytes(kControlSize, 0);
  Bytes lastControl_;
  std::string reply_;
};

}  // namespace kelm::servicelink
