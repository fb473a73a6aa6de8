#include "servicelink/service_channel.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/text/codepage.h"

namespace kelm::servicelink {

namespace {

constexpr std::string_view kCouldNotDeleteAnswer = "Could not delete file";

// The controller's texts are in Windows-1251; ours are UTF-8.
std::string toWire(std::string_view utf8) {
  return text::fromUtf8(utf8, text::Codepage::Cp1251);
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

std::optional<ControlPacket> ServiceChannel::receiveControl(int& count) {
  count = receive(0, static_cast<int>(kControlSize));
  if (count != static_cast<int>(kControlSize)) return std::nullopt;
  return decodeControl(std::span(buffer_).first(kControlSize));
}

PacketHeader ServiceChannel::header() const {
  return decodeHeader(std::span<const std::uint8_t, kHeaderSize>(buffer_.data(), kHeaderSize));
}

int ServiceChannel::ExecuteCommand(std::string_view commandText) {
  if (!link_->Open()) return kLinkNotOpened;
  link_->Purge();
  sendPacket(1, true, commandRequest(toWire(commandText)));
  int count = 0;
  receiveControl(count);
  sendControl(kCodeAck, 1);
  link_->Purge();
  std::string raw;
  reply_.clear();
  int attempts = 0;
  for (;;) {
    int n = receive(0, static_cast<int>(kHeaderSize));
    if (n == 0) return kNoAnswer;
    if (n == static_cast<int>(kControlSize)) {
      auto control = decodeControl(std::span(buffer_).first(kControlSize));
      if (control && control->marker == kControlMarker && control->code == kCodeRepeat) {
        sendControl(kCodeAck, 1);
      }
    }
    if (++attempts == 3) return kAttemptsExhausted;
    if (n != static_cast<int>(kHeaderSize)) continue;
    attempts = 0;
    PacketHeader h = header();
    if (h.length > kMaxBody) return kNoAnswer;  // cannot be held: a receive failure
    int m = receive(kHeaderSize, h.length);
    if (m <= 0) return kNoAnswer;
    if (m == 2) {
      sendControl(kCodeAck, h.number);
      receiveControl(count);
      link_->Close();
      return kCommandRejected;
    }
    auto body = std::span(buffer_).subspan(kHeaderSize, static_cast<std::size_t>(m));
    if (packetChecksum(std::span(buffer_).first(kHeaderSize), body) != h.checksum) {
      sendControl(kCodeRepeat, h.number);
      continue;  // the controller repeats the packet
    }
    sendControl(kCodeAck, h.number);
    if (h.number == 1) {
      if (body.size() > 7) raw.append(body.begin() + 7, body.end());
    } else {
      std::size_t keep = body.size() - (h.last == 1 ? 1 : 0);
      raw.append(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(keep));
    }
    if (h.last == 1) {
      link_->Close();
      // The reply is a C string: it ends at its terminating zero.
      raw.resize(std::min(raw.size(), raw.find('\0')));
      reply_ = text::toUtf8(raw, text::Codepage::Cp1251);
      return kOk;
    }
  }
}

int ServiceChannel::GetFile(std::string_view name, VirtualFile& file) {
  std::string wireName = toWire(name);
  if (wireName.size() > kMaxNameLength) return kNameTooLong;
  if (!link_->Open()) return kLinkNotOpened;
  link_->Purge();
  print("Принимаем " + std::string(name) + ": ");
  sendPacket(1, true, fileReadRequestPlain(wireName));
  int count = 0;
  receiveControl(count);
  sendControl(kCodeAck, 1);
  int result = kOk;
  bool more = false;
  for (;;) {
    int n = receive(0, static_cast<int>(kHeaderSize));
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
    if (result != kOk || !more) break;
    sendPacket(1, true, nextBlockRequest());
    receiveControl(count);
    sendControl(kCodeAck, 1);
  }
  link_->Close();
  if (result == kOk) print("ok\n");
  return result;
}

int ServiceChannel::PutFile(std::string_view name, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return kSourceNotOpened;
  Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::string wireName = toWire(fileNamePart(path));
  const std::size_t N = wireName.size();
  if (N > kMaxNameLength) return kNameTooLong;
  if (!link_->Open()) return kLinkNotOpened;
  print("Загружаем " + std::string(name) + ": ");

  const std::size_t Z = content.size();
  const std::size_t P = N % 2 == 0 ? 1 : 0;
  const std::size_t c = 7 + N + P + Z;
  const std::size_t d = 121 - N - P;
  const bool single = c <= 128;
  Bytes body;
  if (c <= kWriteBlockSize) {
    putU16(body, kWriteSingle);
    putU16(body, static_cast<std::uint16_t>(Z));
  } else {
    putU16(body, kWriteBlocks);
    putU16(body, static_cast<std::uint16_t>(kWriteBlockSize));
  }
  Bytes field = evenNameField(wireName);
  putU16(body, static_cast<std::uint16_t>(field.size()));
  body.insert(body.end(), field.begin(), field.end());
  std::size_t carried = std::min(d, Z);
  body.insert(body.end(), content.begin(), content.begin() + static_cast<std::ptrdiff_t>(carried));
  Bytes headerPacket = encodeDataPacket(1, single, body);

  int attempts = 0;
  for (;;) {
    link_->Send(headerPacket.data(), static_cast<int>(headerPacket.size()));
    int count = 0;
    auto answer = receiveControl(count);
    if (count != static_cast<int>(kControlSize)) return kNoAnswer;
    if (++attempts == 4) return kAttemptsExhausted;
    print(".");
    if (answer && *answer == ControlPacket{kControlMarker, kCodeAck, 1}) break;
  }

  if (!single) {
    int r = putBlocks(content, carried);
    if (r != kOk) return r;
  }

  sendControl(kCodeAck, 1);
  if (receive(0, static_cast<int>(kHeaderSize)) != static_cast<int>(kHeaderSize)) return kNoAnswer;
  receive(0, static_cast<int>(kHeaderSize));
  link_->Purge();
  for (int round = 0;; ++round) {
    if (round == kControllerLoopLimit) return kAttemptsExhausted;
    sendControl(kCodeAck, 1);
    int count = 0;
    auto answer = receiveControl(count);
    if (answer && answer->marker == kControlMarker && answer->code == kCodeAck) break;
  }
  link_->Close();
  print("ok\n");
  return kOk;
}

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
      print(std::string("[ ош.№") + line);
      clock_.sleepFor(std::chrono::milliseconds(100));
    }
    if (attempts == 12) return kAttemptsExhausted;
    if (answer && *answer == ControlPacket{kControlMarker, kCodeAck, number}) return kOk;
  }
}

int ServiceChannel::putBlocks(std::span<const std::uint8_t> file, std::size_t firstCarried) {
  const std::size_t Z = file.size();
  const std::size_t B = (Z + kWriteBlockSize - 1) / kWriteBlockSize;
  std::size_t pos = firstCarried;
  for (std::size_t k = 0; k < B; ++k) {
    Bytes payload;
    if (k > 0) {
      std::size_t blockSize = k == B - 1 ? Z - (B - 1) * kWriteBlockSize : kWriteBlockSize;
      payload = {0x30, 0x01};
      putU16(payload, static_cast<std::uint16_t>(blockSize));
    }
    std::size_t fileBytes;
    if (k == 0) {
      fileBytes = (B == 1 ? Z : kWriteBlockSize) - firstCarried;
    } else {
      fileBytes = k == B - 1 ? Z - (B - 1) * kWriteBlockSize : kWriteBlockSize;
    }
    payload.insert(payload.end(), file.begin() + static_cast<std::ptrdiff_t>(pos),
                   file.begin() + static_cast<std::ptrdiff_t>(pos + fileBytes));
    pos += fileBytes;

    std::uint16_t number = k == 0 ? 2 : 1;
    for (std::size_t at = 0; at < payload.size(); at += 128) {
      std::size_t size = std::min<std::size_t>(128, payload.size() - at);
      bool last = at + size == payload.size();
      Bytes packet = encodeDataPacket(number, last, std::span(payload).subspan(at, size));
      int r = sendWithRetries(packet, number);
      if (r != kOk) return r;
      ++number;
    }
    print(".");
    if (k + 1 == B) break;

    link_->Purge();
    sendControl(kCodeAck, 0);
    int first = receive(0, static_cast<int>(kHeaderSize));
    int second = receive(0, 2);
    if (first != static_cast<int>(kHeaderSize) || second != 2) return kNoAnswer;
    int failures = 0;
    for (int round = 0;; ++round) {
      if (round == kControllerLoopLimit) return kAttemptsExhausted;
      sendControl(kCodeAck, 1);
      int count = 0;
      auto answer = receiveControl(count);
      if (answer) {
        if (answer->code == kCodeAck) break;
        continue;
      }
      clock_.sleepFor(std::chrono::milliseconds(50));
      if (++failures == 3) return kNoAnswer;
    }
  }
  return kOk;
}

int ServiceChannel::DeleteFile(std::string_view name) {
  print("Удаление файла " + std::string(name) + "\n");
  int r = ExecuteCommand("filedelete " + std::string(name));
  if (r == kOk && reply_ == kCouldNotDeleteAnswer) {
    print("Ошибка: невозможно удалить файл\n");
    return kCouldNotDelete;
  }
  return r;
}

}  // namespace kelm::servicelink
