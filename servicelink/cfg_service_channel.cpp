/*
 * Runs the configurator's operations over an AbstractAccess link. Each public method wraps a
 * private body in guarded, which returns the error number of a thrown Failure and an empty result
 * when the body ends normally. The bodies talk through receive and send, which test the abort
 * event first and throw the serial or TCP read or write error on a link failure, so any step can
 * end the operation. Received bytes land in buffer_, and receiveControl also copies the latest six
 * into lastAnswer_, which sendBack reuses with a new code and number. Every control packet sent is
 * kept in lastControl_ so that a repeat request can be met by sending it again. Text crosses the
 * wire in code page 1251.
 */
#include "servicelink/cfg_service_channel.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/text/codepage.h"
#include "servicelink/shared_sequences.h"
#include "servicelink/source_file.h"

namespace kelm::servicelink {

namespace {

// lossy is passed through so that callers can refuse names the code page cannot carry.
std::string toWire(std::string_view utf8, bool* lossy = nullptr) {
  return text::fromUtf8(utf8, text::Codepage::Cp1251, lossy);
}

}  // namespace

// Numbers 5 and 7 share one text, as do 6 and 8, so the serial and TCP forms of a write or read
// failure read the same; any other number, including 9 to 13, gets the default text.
std::string_view cfgErrorText(int error) {
  switch (error) {
    case 0:
      return "Прервана передача.";
    case 1:
      return "Com порт занят.";
    case 2:
      return "Не удалось создать сокет.";
    case 3:
      return "Соединение не установлено.";
    case 4:
      return "Не удалось настроить com порт.";
    case 5:
    case 7:
      return "Ошибка в передаче данных.";
    case 6:
    case 8:
      return "Ошибка в получении данных.";
    default:
      return "Неизвестная ошибка.";
  }
}

CfgServiceChannel::CfgServiceChannel(AbstractAccess& link, LinkKind kind,
                                     const sysobj::Event* abort)
    : link_(link), kind_(kind), abort_(abort) {}

// Only Failure is caught, so any other exception passes through to the caller.
template <class F>
CfgResult CfgServiceChannel::guarded(F&& body) {
  try {
    body();
    return std::nullopt;
  } catch (const Failure& failure) {
    return failure.error;
  }
}

// Throws kCfgAborted once the event is set; with no event given it never throws.
void CfgServiceChannel::checkAbort() const {
  if (abort_ != nullptr && abort_->isSet()) throw Failure{kCfgAborted};
}

int CfgServiceChannel::receive(std::size_t offset, int n) {
  checkAbort();
  // A negative count, or a read that would run past the end of buffer_, is refused with the same
  // error as a link read failure before the link is asked for anything.
  if (n < 0 || offset + static_cast<std::size_t>(n) > buffer_.size()) {
    throw Failure{kind_ == LinkKind::Serial ? kCfgSerialRead : kCfgTcpRead};
  }
  // A count of 0 (nothing came in time) goes back to the caller and is not treated as a failure.
  int count = link_.Receive(buffer_.data() + offset, n);
  if (count < 0) throw Failure{kind_ == LinkKind::Serial ? kCfgSerialRead : kCfgTcpRead};
  return count;
}

void CfgServiceChannel::send(std::span<const std::uint8_t> bytes) {
  checkAbort();
  int count = link_.Send(bytes.data(), static_cast<int>(bytes.size()));
  // A short write counts as a failure, the same as a negative code.
  if (count != static_cast<int>(bytes.size())) {
    throw Failure{kind_ == LinkKind::Serial ? kCfgSerialWrite : kCfgTcpWrite};
  }
}

void CfgServiceChannel::sendPacket(std::uint16_t number, bool last,
                                   std::span<const std::uint8_t> body) {
  send(encodeDataPacket(number, last, body));
}

void CfgServiceChannel::sendControl(std::uint16_t code, std::uint16_t number) {
  lastControl_ = encodeControlPacket({kControlMarker, code, number});
  send(lastControl_);
}

void CfgServiceChannel::sendBack(std::uint16_t code, std::uint16_t number) {
  // Copies the last answer with its marker bytes 0 and 1, then overwrites the code at 2–3 and the
  // number at 4–5, low byte first; e.g. code 0x0102 with number 5 gives bytes 02 01 05 00.
  Bytes packet = lastAnswer_;
  packet[2] = static_cast<std::uint8_t>(code & 0xFF);
  packet[3] = static_cast<std::uint8_t>(code >> 8);
  packet[4] = static_cast<std::uint8_t>(number & 0xFF);
  packet[5] = static_cast<std::uint8_t>(number >> 8);
  lastControl_ = packet;
  send(packet);
}

// Does nothing until some control packet has been sent.
void CfgServiceChannel::resendLastControl() {
  if (!lastControl_.empty()) send(lastControl_);
}

std::optional<ControlPacket> CfgServiceChannel::receiveControl(int& count) {
  count = receive(0, static_cast<int>(kControlSize));
  // What came is kept (zero-filled) so it can be sent back.
  std::fill(lastAnswer_.begin(), lastAnswer_.end(), 0);
  std::copy_n(buffer_.begin(), std::min<std::size_t>(static_cast<std::size_t>(count), kControlSize),
              lastAnswer_.begin());
  // A short answer yields nothing, but count still tells the caller how many bytes came (0 =
  // timeout).
  if (count != static_cast<int>(kControlSize)) return std::nullopt;
  return decodeControl(std::span(buffer_).first(kControlSize));
}

PacketHeader CfgServiceChannel::header() const {
  return decodeHeader(std::span<const std::uint8_t, kHeaderSize>(buffer_.data(), kHeaderSize));
}

// A failed Open maps to kCfgPortBusy on a serial link and to kCfgNotConnected on TCP.
CfgResult CfgServiceChannel::Connect() {
  return guarded([&] {
    checkAbort();
    if (!link_.Open()) throw Failure{kind_ == LinkKind::Serial ? kCfgPortBusy : kCfgNotConnected};
  });
}

CfgResult CfgServiceChannel::ExecuteCommand(std::string_view text) {
  return guarded([&] { commandExchange(text); });
}

// Purges stale input and sends the command as packet 1. It then acknowledges the controller's
// first control answer without checking it and lets readCommandReply collect the body into raw.
void CfgServiceChannel::commandExchange(std::string_view commandText) {
  link_.Purge();
  sendPacket(1, true, commandRequest(toWire(commandText)));
  int count = 0;
  receiveControl(count);
  sendBack(kCodeAck, 0);
  std::string raw;
  reply_.clear();
  switch (readCommandReply(*this, ReplyRules{.exactBody = false}, raw)) {
    case ReplyOutcome::Complete:
    case ReplyOutcome::Rejected:
      // Either way the controller closes with one more control packet.
      receiveControl(count);
      break;
    case ReplyOutcome::NoAnswer:
    case ReplyOutcome::Exhausted:
    case ReplyOutcome::TooLong:
      throw Failure{kCfgCommandFailed};
  }
  // Cuts the reply at its first zero byte; with none, find gives npos and min keeps the whole
  // text.
  raw.resize(std::min(raw.size(), raw.find('\0')));
  reply_ = text::toUtf8(raw, text::Codepage::Cp1251);
}

CfgResult CfgServiceChannel::GetFile(std::string_view name, const std::filesystem::path& folder) {
  return guarded([&] { getFile(name, folder); });
}

void CfgServiceChannel::getFile(std::string_view name, const std::filesystem::path& folder) {
  bool lossy = false;
  const Bytes request = fileReadRequestEven(toWire(name, &lossy));
  // The controller would get another name than the file is created under.
  if (lossy) throw Failure{kCfgTargetNotCreated};
  int count = 0;
  // Sends the read request until the controller acknowledges it. The third attempt ends the read
  // with kCfgReadNotAccepted whatever comes back, so only the first two answers can succeed.
  for (int attempt = 1;; ++attempt) {
    link_.Purge();
    sendPacket(1, true, request);
    auto answer = receiveControl(count);
    if (attempt == 3) throw Failure{kCfgReadNotAccepted};
    if (answer && answer->code == kCodeAck) break;
  }
  // The file is created only after the request was accepted, and it is truncated; the name's bytes
  // are taken as UTF-8.
  std::ofstream out(folder / std::filesystem::path(std::u8string(name.begin(), name.end())),
                    std::ios::binary | std::ios::trunc);
  if (!out) throw Failure{kCfgTargetNotCreated};

  // Each pass reads one block of packets, and the first packet of the block says whether another
  // block follows.
  for (;;) {
    sendBack(kCodeAck, 0);  // ready for the block
    bool firstPacket = true;
    bool more = false;
    int headerReads = 0;
    for (;;) {
      // Asks for a header's worth of bytes. An answer exactly the size of a control packet is
      // checked for a repeat request, which is answered with the last control packet.
      int n = receive(0, static_cast<int>(kHeaderSize));
      if (n == 0) throw Failure{kCfgReadNotAccepted};
      if (n == static_cast<int>(kControlSize)) {
        auto control = decodeControl(std::span(buffer_).first(kControlSize));
        if (control && control->code == kCodeRepeat) resendLastControl();
      }
      // Counts reads since the last full header; the third such read ends the read with
      // kCfgReadNotAccepted.
      if (++headerReads == 3) throw Failure{kCfgReadNotAccepted};
      if (n != static_cast<int>(kHeaderSize)) continue;
      headerReads = 0;
      PacketHeader h = header();
      // The body is read in one piece of kBodyReadPiece bytes, and a 2-byte answer is taken as the
      // controller ending the read.
      int m = receive(kHeaderSize, kBodyReadPiece);
      if (m == 0) throw Failure{kCfgReadNotAccepted};
      if (m == 2) {
        sendControl(kCodeAck, h.number);
        return;  // the controller ended the read; the file keeps what came
      }
      auto body = std::span(buffer_).subspan(kHeaderSize, static_cast<std::size_t>(m));
      // On a checksum mismatch the packet is discarded and a repeat code asks the controller for
      // it again.
      if (packetChecksum(std::span(buffer_).first(kHeaderSize), body) != h.checksum) {
        sendControl(kCodeRepeat, h.number);
        continue;
      }
      sendControl(kCodeAck, h.number);
      std::size_t from = 0;
      // The first packet of a block starts with a 6-byte prefix that is skipped; its byte 2 equal
      // to 1 means another block follows.
      if (firstPacket) {
        from = std::min<std::size_t>(6, body.size());
        more = body.size() >= 4 && body[2] == 1;
        firstPacket = false;
      }
      std::size_t to = body.size();
      // The last packet of a block drops its final byte; e.g. a 10-byte body that is both first
      // and last writes bytes 6 to 8.
      if (h.last == 1 && to > from) --to;
      out.write(reinterpret_cast<const char*>(body.data() + from),
                static_cast<std::streamsize>(to - from));
      if (h.last == 1) break;
    }
    // The controller closes the block with a control packet; anything but
    // code 10 is met with the last acknowledgement again.
    for (int round = 0;; ++round) {
      if (round == kCfgControllerLoopLimit) throw Failure{kCfgReadNotAccepted};
      auto answer = receiveControl(count);
      if (count == 0) throw Failure{kCfgReadNotAccepted};
      if (answer && answer->code == kCodeAck) break;
      resendLastControl();
    }
    // Without the continuation flag the file is complete. Otherwise the next block is requested
    // until it is acknowledged, up to kCfgControllerLoopLimit rounds.
    if (!more) return;
    for (int round = 0;; ++round) {
      if (round == kCfgControllerLoopLimit) throw Failure{kCfgReadNotAccepted};
      sendPacket(1, true, nextBlockRequest());
      auto answer = receiveControl(count);
      if (answer && answer->code == kCodeAck) break;
    }
  }
}

CfgResult CfgServiceChannel::PutFile(std::string_view name, const std::filesystem::path& path) {
  return guarded([&] { putFile(name, path); });
}

// Sends the packet again until the answer is exactly an acknowledgement carrying its number. No
// answer ends with kCfgNoAcknowledge, and so does the fourth attempt whatever comes back.
void CfgServiceChannel::sendAcknowledged(std::span<const std::uint8_t> packet,
                                         std::uint16_t number) {
  for (int attempts = 1;; ++attempts) {
    send(packet);
    int count = 0;
    auto answer = receiveControl(count);
    if (!answer || attempts == 4) throw Failure{kCfgNoAcknowledge};
    if (*answer == ControlPacket{kControlMarker, kCodeAck, number}) return;
  }
}

void CfgServiceChannel::putFile(std::string_view name, const std::filesystem::path& path) {
  (void)name;
  Bytes content;
  // The whole source is read first, and the name sent is the file's own, not the name argument.
  if (!readSourceFile(path, content)) throw Failure{kCfgSourceNotOpened};
  auto fileName = path.filename().u8string();
  bool lossy = false;
  const std::string wireName = toWire(std::string(fileName.begin(), fileName.end()), &lossy);
  // Names the code page cannot carry, or names longer than kCfgMaxNameLength bytes, are refused
  // before anything is sent.
  if (lossy || wireName.size() > kCfgMaxNameLength) throw Failure{kCfgSourceNotOpened};

  // planPut splits the content into kCfgWriteBlockSize blocks. The header packet goes first as
  // number 1, then each block's packets follow. A change-over runs between blocks but not after
  // the last one, and closeWrite ends the write.
  const PutPlan plan = planPut(content, wireName, kCfgWriteBlockSize);
  sendAcknowledged(plan.header, 1);
  for (std::size_t k = 0; k < plan.blocks.size(); ++k) {
    for (const PlannedPacket& packet : plan.blocks[k]) sendAcknowledged(packet.wire, packet.number);
    if (k + 1 == plan.blocks.size()) break;
    // A short answer during the change-over ends the write at once.
    if (changeOverBlock(*this, 1, std::chrono::milliseconds(0), kCfgControllerLoopLimit) !=
        StepOutcome::Done) {
      throw Failure{kCfgNoAcknowledge};
    }
  }
  if (closeWrite(*this, 0, kCfgControllerLoopLimit) != StepOutcome::Done) {
    throw Failure{kCfgNoAcknowledge};
  }
}

// Sends the end request and echoes the controller's own code back with number 0. It then reads a
// header and a 2-byte body, repeats the echo with number 1 and waits for a final answer; nothing
// that is read is checked.
CfgResult CfgServiceChannel::EndExchange() {
  return guarded([&] {
    int count = 0;
    sendPacket(1, true, endExchangeRequest());
    receiveControl(count);
    sendBack(readU16(&lastAnswer_[2]), 0);
    receive(0, static_cast<int>(kHeaderSize));
    receive(0, 2);
    Bytes packet = lastControl_;
    packet[4] = 1;
    packet[5] = 0;
    lastControl_ = packet;
    send(packet);
    receiveControl(count);
  });
}

// Two control exchanges surround a 4-byte body read, which overwrites the start of the buffer. The
// type is built with the low byte first, so bytes 01 02 03 04 give 0x04030201.
CfgResult CfgServiceChannel::QueryType(std::uint32_t& type) {
  return guarded([&] {
    int count = 0;
    link_.Purge();
    sendPacket(1, true, typeQueryRequest());
    receiveControl(count);
    if (count != static_cast<int>(kControlSize)) throw Failure{kCfgCommandFailed};
    link_.Purge();
    sendBack(kCodeAck, 0);
    if (receive(0, static_cast<int>(kHeaderSize)) != static_cast<int>(kHeaderSize) ||
        receive(0, 4) != 4) {
      throw Failure{kCfgCommandFailed};
    }
    type = static_cast<std::uint32_t>(buffer_[0]) | (static_cast<std::uint32_t>(buffer_[1]) << 8) |
           (static_cast<std::uint32_t>(buffer_[2]) << 16) |
           (static_cast<std::uint32_t>(buffer_[3]) << 24);
    link_.Purge();
    sendBack(kCodeAck, 1);
    receiveControl(count);
    if (count != static_cast<int>(kControlSize)) throw Failure{kCfgCommandFailed};
  });
}

}  // namespace kelm::servicelink
