/*
 * Carries out filelink's four requests over an AbstractAccess link: each one opens the link, sends
 * a request data packet, trades control packets in stop-and-wait order and closes the link. Every
 * received header or body lands at the start of the single 4096-byte buffer_, so a header has to
 * be decoded before the body read overwrites it. The reply, block-switching and write-closing
 * sequences come from shared_sequences, reached through the class's PacketIo overrides. Progress
 * text goes to out_.
 */
#include "servicelink/service_channel.h"

#include <algorithm>
#include <cstdio>

#include "platform/text/codepage.h"
#include "servicelink/source_file.h"

namespace kelm::servicelink {

namespace {

// Compared with the whole UTF-8 reply, so only this exact text counts as a refused delete.
constexpr std::string_view kCouldNotDeleteAnswer = "Could not delete file";
constexpr const char* kPutting = "Загружаем ";
constexpr const char* kGetting = "Принимаем ";
constexpr const char* kDeleting = "Удаление файла ";
constexpr const char* kCannotDelete = "Ошибка: невозможно удалить файл\n";
constexpr const char* kRetryMark = "[ ош.№";
// A block change-over gives up after this many short answers, pausing
// between them.
constexpr int kChangeOverTries = 3;
constexpr std::chrono::milliseconds kChangeOverPause{50};

// The controller's texts are in Windows-1251; ours are UTF-8.
std::string toWire(std::string_view utf8, bool* lossy = nullptr) {
  return text::fromUtf8(utf8, text::Codepage::Cp1251, lossy);
}

std::string fileNamePart(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ServiceChannel::ServiceChannel(std::unique_ptr<AbstractAccess> link, std::ostream& out,
                               sysobj::Clock& clock)
    : link_(std::move(link)), out_(out), clock_(clock) {}

void ServiceChannel::print(std::string_view text) {
  out_ << text << std::flush;
}

// Fails without reading when offset plus n passes the 4096-byte buffer. Otherwise it returns the
// link's count, which may be short or a negative error, and also keeps that count in lastCount_.
int ServiceChannel::receive(std::size_t offset, int n) {
  if (n < 0 || offset + static_cast<std::size_t>(n) > buffer_.size()) return kLinkReadFailed;
  lastCount_ = link_->Receive(buffer_.data() + offset, n);
  return lastCount_;
}

void ServiceChannel::sendPacket(std::uint16_t number, bool last,
                                std::span<const std::uint8_t> body) {
  Bytes packet = encodeDataPacket(number, last, body);
  link_->Send(packet.data(), static_cast<int>(packet.size()));
}

void ServiceChannel::sendControl(std::uint16_t code, std::uint16_t number) {
  Bytes packet = encodeControlPacket({kControlMarker, code, number});
  link_->Send(packet.data(), static_cast<int>(packet.size()));
}

// count is set even when nothing decodes; a read shorter than 6 bytes gives nothing.
std::optional<ControlPacket> ServiceChannel::receiveControl(int& count) {
  count = receive(0, static_cast<int>(kControlSize));
  if (count != static_cast<int>(kControlSize)) return std::nullopt;
  return decodeControl(std::span(buffer_).first(kControlSize));
}

PacketHeader ServiceChannel::header() const {
  return decodeHeader(std::span<const std::uint8_t, kHeaderSize>(buffer_.data(), kHeaderSize));
}

// The answer to the request packet is read but not checked. After the ready signal, the reply
// comes through readCommandReply, with each body read at its stated length.
int ServiceChannel::ExecuteCommand(std::string_view commandText) {
  if (!link_->Open()) return kLinkNotOpened;
  link_->Purge();
  sendPacket(1, true, commandRequest(toWire(commandText)));
  int count = 0;
  receiveControl(count);
  // Input is purged before the ready signal goes: the reply to it may come
  // at once, and a purge after sending it could throw that reply away.
  link_->Purge();
  sendControl(kCodeAck, 1);
  reply_.clear();
  std::string raw;
  switch (readCommandReply(*this, ReplyRules{.exactBody = true}, raw)) {
    case ReplyOutcome::Complete:
      // The controller closes the reply with an acknowledgement of its own;
      // taking it here keeps it from being read as the answer to the next
      // request when the controller sends it late.
      receiveControl(count);
      break;
    case ReplyOutcome::Rejected:
      receiveControl(count);
      link_->Close();
      return kCommandRejected;
    case ReplyOutcome::Exhausted:
      return kAttemptsExhausted;
    case ReplyOutcome::NoAnswer:
    case ReplyOutcome::TooLong:
      return kNoAnswer;
  }
  link_->Close();
  // The reply is a C string: it ends at its terminating zero.
  raw.resize(std::min(raw.size(), raw.find('\0')));
  reply_ = text::toUtf8(raw, text::Codepage::Cp1251);
  return kOk;
}

// The name is checked for the code page and the 60-byte limit before the link opens. The first
// packet of each block opens with three 16-bit words: a status that must be 0, a more-blocks flag,
// and the count of file bytes left in the block. That count caps every later write, so with 300
// left and a 128-byte first body, 122 bytes are kept and 178 remain.
int ServiceChannel::GetFile(std::string_view name, VirtualFile& file) {
  bool lossy = false;
  std::string wireName = toWire(name, &lossy);
  if (lossy) return kNameNotEncodable;
  if (wireName.size() > kMaxNameLength) return kNameTooLong;
  if (!link_->Open()) return kLinkNotOpened;
  link_->Purge();
  print(kGetting + std::string(name) + ": ");
  sendPacket(1, true, fileReadRequestPlain(wireName));
  int count = 0;
  receiveControl(count);
  sendControl(kCodeAck, 1);
  int result = kOk;
  bool more = false;
  for (;;) {
    int n = receive(0, static_cast<int>(kHeaderSize));
    // Link errors are negative; the sign is flipped so they come back as positive codes.
    if (n < 0) {
      result = -n;
      break;
    }
    if (n < static_cast<int>(kHeaderSize)) {
      result = kNoAnswer;
      break;
    }
    PacketHeader h = header();
    if (h.length > kMaxBody) {
      result = kNoAnswer;
      break;
    }
    // A body too short for the three words is drained and acknowledged, and the block's closing
    // signal is taken before failing.
    if (h.length < 6) {
      receive(0, h.length);
      sendControl(kCodeAck, 1);
      receiveControl(count);
      result = kNoAnswer;
      break;
    }
    int m = receive(0, h.length);
    if (m < 6 || readU16(&buffer_[0]) != 0) {
      result = kNoAnswer;
      break;
    }
    more = readU16(&buffer_[2]) != 0;
    std::size_t remaining = readU16(&buffer_[4]);
    std::size_t keep = std::min(remaining, static_cast<std::size_t>(m) - 6);
    file.Write(buffer_.data() + 6, keep);
    remaining -= keep;
    sendControl(kCodeAck, h.number);
    while (h.last == 0) {
      n = receive(0, static_cast<int>(kHeaderSize));
      if (n < static_cast<int>(kHeaderSize)) {
        sendControl(kCodeAck, 1);
        result = kNoAnswer;
        break;
      }
      h = header();
      if (h.length > kMaxBody) {
        sendControl(kCodeAck, 1);
        result = kNoAnswer;
        break;
      }
      m = receive(0, h.length);
      keep = std::min(remaining, static_cast<std::size_t>(std::max(m, 0)));
      file.Write(buffer_.data(), keep);
      remaining -= keep;
      sendControl(kCodeAck, h.number);
    }
    receiveControl(count);  // the controller closes the block
    print(".");
    if (file.Size() > kMaxReadFileBytes) result = kNoAnswer;  // a controller that never ends
    if (result != kOk || !more) break;
    // Asks for the next block, takes the controller's acknowledgement and signals ready before the
    // next header is read.
    sendPacket(1, true, nextBlockRequest());
    receiveControl(count);
    sendControl(kCodeAck, 1);
  }
  link_->Close();
  if (result == kOk) print("ok\n");
  return result;
}

// The source is read before the name is checked. A short answer to the header ends at once with
// kNoAnswer. Any answer other than an acknowledgement numbered 1 resends the header, and the
// fourth round returns kAttemptsExhausted before its answer is looked at.
int ServiceChannel::PutFile(std::string_view name, const std::string& path) {
  Bytes content;
  if (!readSourceFile(path, content)) return kSourceNotOpened;
  bool lossy = false;
  const std::string wireName = toWire(fileNamePart(path), &lossy);
  if (lossy) return kNameNotEncodable;
  if (wireName.size() > kMaxNameLength) return kNameTooLong;
  if (!link_->Open()) return kLinkNotOpened;
  print(kPutting + std::string(name) + ": ");

  const PutPlan plan = planPut(content, wireName, kWriteBlockSize);
  int attempts = 0;
  for (;;) {
    link_->Send(plan.header.data(), static_cast<int>(plan.header.size()));
    int count = 0;
    auto answer = receiveControl(count);
    if (count != static_cast<int>(kControlSize)) return kNoAnswer;
    if (++attempts == 4) return kAttemptsExhausted;
    print(".");
    if (answer && *answer == ControlPacket{kControlMarker, kCodeAck, 1}) break;
  }

  if (int r = putBlocks(plan.blocks); r != kOk) return r;

  switch (closeWrite(*this, 1, kControllerLoopLimit)) {
    case StepOutcome::Done:
      break;
    case StepOutcome::NoAnswer:
      return kNoAnswer;
    case StepOutcome::Exhausted:
      return kAttemptsExhausted;
  }
  link_->Close();
  print("ok\n");
  return kOk;
}

// Sends the same bytes until the answer is an acknowledgement carrying this packet's number. From
// the second try on, a decoded answer is printed, for example "[ ош.№2, type=20. a=5555]", and a
// 100 ms pause follows. The twelfth round returns kAttemptsExhausted before its answer is
// compared.
int ServiceChannel::sendWithRetries(std::span<const std::uint8_t> packet, std::uint16_t number) {
  int attempts = 0;
  for (;;) {
    link_->Send(packet.data(), static_cast<int>(packet.size()));
    int count = 0;
    auto answer = receiveControl(count);
    ++attempts;
    if (answer && attempts > 1) {
      char line[64];
      std::snprintf(line, sizeof line, "%i, type=%i. a=%04X]", attempts, answer->code,
                    answer->marker);
      print(kRetryMark + std::string(line));
      clock_.sleepFor(std::chrono::milliseconds(100));
    }
    if (attempts == 12) return kAttemptsExhausted;
    if (answer && *answer == ControlPacket{kControlMarker, kCodeAck, number}) return kOk;
  }
}

// A plan whose header packet held the whole file has no blocks and returns at once. Each block is
// followed by a dot and, except after the last one, a change-over; the end of the write is left to
// closeWrite.
int ServiceChannel::putBlocks(const std::vector<std::vector<PlannedPacket>>& blocks) {
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    for (const PlannedPacket& packet : blocks[k]) {
      if (int r = sendWithRetries(packet.wire, packet.number); r != kOk) return r;
    }
    print(".");
    if (k + 1 == blocks.size()) break;
    switch (changeOverBlock(*this, kChangeOverTries, kChangeOverPause, kControllerLoopLimit)) {
      case StepOutcome::Done:
        break;
      case StepOutcome::NoAnswer:
        return kNoAnswer;
      case StepOutcome::Exhausted:
        return kAttemptsExhausted;
    }
  }
  return kOk;
}

// Only the name is checked for the code page. The delete is a console command, and an otherwise
// successful exchange counts as failed only when the reply is exactly the refusal text.
int ServiceChannel::DeleteFile(std::string_view name) {
  bool lossy = false;
  toWire(name, &lossy);
  if (lossy) return kNameNotEncodable;
  print(kDeleting + std::string(name) + "\n");
  int r = ExecuteCommand("filedelete " + std::string(name));
  if (r == kOk && reply_ == kCouldNotDeleteAnswer) {
    print(kCannotDelete);
    return kCouldNotDelete;
  }
  return r;
}

}  // namespace kelm::servicelink
