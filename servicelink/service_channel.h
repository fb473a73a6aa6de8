#pragma once
// filelink's side of the controller service protocol: console commands and
// file reads, writes and deletes, each a stop-and-wait exchange of data
// packets answered by control packets. Results are the small codes below,
// which filelink also uses as its exit code.
#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/sysobj/clock.h"
#include "servicelink/access.h"
#include "servicelink/packet_io.h"
#include "servicelink/packets.h"
#include "servicelink/shared_sequences.h"

namespace kelm::servicelink {

enum ResultCode : int {
  kOk = 0,
  kLinkNotOpened = 100,
  kSourceNotOpened = 110,
  kNameTooLong = 111,
  kCouldNotDelete = 112,
  kNoAnswer = 120,
  kAttemptsExhausted = 121,
  kTargetNotWritten = 130,
  kCommandRejected = 140,
};

// A name with characters the controller's code page (Windows-1251) lacks is
// refused before anything is sent: it would arrive changed.
inline constexpr int kNameNotEncodable = 113;

inline constexpr std::size_t kMaxNameLength = 60;
inline constexpr std::size_t kWriteBlockSize = 1024;
// Repetitions that only the controller can end (a block change-over answered
// with other codes than 10, the closing signal of a file write) stop after
// this many rounds with kAttemptsExhausted.
inline constexpr int kControllerLoopLimit = 12;
// A file read that grows past this size is ended as a receive failure.
inline constexpr std::size_t kMaxReadFileBytes = std::size_t{64} << 20;

class ServiceChannel : private PacketIo {
 public:
  // Progress text goes to `out`; pauses between retries use `clock`.
  ServiceChannel(std::unique_ptr<AbstractAccess> link, std::ostream& out, sysobj::Clock& clock);
  ServiceChannel(const ServiceChannel&) = delete;
  ServiceChannel& operator=(const ServiceChannel&) = delete;

  int ExecuteCommand(std::string_view text);
  int GetFile(std::string_view name, VirtualFile& file);
  // `name` is printed; the file is read from `path`, and the controller gets
  // the file-name part of `path`.
  int PutFile(std::string_view name, const std::string& path);
  int DeleteFile(std::string_view name);

  // The text of the last command reply, in UTF-8.
  const std::string& replyText() const { return reply_; }

 private:
  int receive(std::size_t offset, int n);
  void sendPacket(std::uint16_t number, bool last, std::span<const std::uint8_t> body);
  void sendControl(std::uint16_t code, std::uint16_t number);
  std::optional<ControlPacket> receiveControl(int& count);
  PacketHeader header() const;
  void print(std::string_view text);
  int putBlocks(const std::vector<std::vector<PlannedPacket>>& blocks);
  int sendWithRetries(std::span<const std::uint8_t> packet, std::uint16_t number);

  // PacketIo
  std::span<std::uint8_t> packetBuffer() override { return buffer_; }
  int receiveInto(std::size_t offset, int n) override { return receive(offset, n); }
  void sendControlPacket(std::uint16_t code, std::uint16_t number) override {
    sendControl(code, number);
  }
  void answerRepeat() override { sendControl(kCodeAck, 1); }
  void purgeLink() override { link_->Purge(); }
  void pause(std::chrono::milliseconds duration) override { clock_.sleepFor(duration); }

  std::unique_ptr<AbstractAccess> link_;
  std::ostream& out_;
  sysobj::Clock& clock_;
  std::array<std::uint8_t, kPacketBufferSize> buffer_{};
  int lastCount_ = 0;
  std::string reply_;
};

}  // namespace kelm::servicelink
