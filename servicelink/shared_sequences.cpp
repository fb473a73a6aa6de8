/*
 * Holds protocol sequences that work only through PacketIo, which offers a packet buffer plus
 * send, receive, purge and pause hooks. They cover reading a multi-packet command reply, planning
 * a file write, switching to the next write block and closing a write. planPut builds every wire
 * packet in advance. The sender then sends them in order, calling changeOverBlock between blocks
 * and closeWrite at the end.
 */
#include "servicelink/shared_sequences.h"

#include <algorithm>

namespace kelm::servicelink {

namespace {

constexpr std::size_t kDataPacketBody = 128;
// Bytes that open the first reply packet's body and are not part of the text.
constexpr std::size_t kCommandPreamble = 7;
// Bytes of the header packet's body before the name field: write code,
// first-block size, name-field length.
constexpr std::size_t kHeaderBodyBase = 6;
constexpr std::size_t kHeaderBodyRoom = kDataPacketBody - kHeaderBodyBase;

bool isRepeatRequest(std::span<const std::uint8_t> bytes) {
  auto control = decodeControl(bytes.first(kControlSize));
  return control && control->marker == kControlMarker && control->code == kCodeRepeat;
}

}  // namespace

// Reads that are not a full header count up, the third in a row ends with Exhausted, and a
// six-byte repeat request is answered along the way. Bodies are read at offset 8 so the header
// stays in place for the checksum. The first packet loses its 7-byte preamble and a later last
// packet loses its final byte, so a last body of 50 bytes adds 49.
ReplyOutcome readCommandReply(PacketIo& io, const ReplyRules& rules, std::string& raw) {
  const std::span<std::uint8_t> buffer = io.packetBuffer();
  int attempts = 0;
  for (;;) {
    const int n = io.receiveInto(0, static_cast<int>(kHeaderSize));
    if (n == 0) return ReplyOutcome::NoAnswer;
    if (n == static_cast<int>(kControlSize) && isRepeatRequest(buffer)) io.answerRepeat();
    if (++attempts == 3) return ReplyOutcome::Exhausted;
    if (n != static_cast<int>(kHeaderSize)) continue;
    attempts = 0;
    const PacketHeader h = io.bufferedHeader();
    const int wanted = rules.exactBody ? h.length : kBodyReadPiece;
    // A body that cannot be held counts as a receive failure.
    if (kHeaderSize + static_cast<std::size_t>(wanted) > buffer.size()) {
      return ReplyOutcome::NoAnswer;
    }
    const int m = io.receiveInto(kHeaderSize, wanted);
    if (m <= 0) return ReplyOutcome::NoAnswer;
    // A two-byte body is the controller's refusal; it is still acknowledged.
    if (m == 2) {
      io.sendControlPacket(kCodeAck, h.number);
      return ReplyOutcome::Rejected;
    }
    const auto body = buffer.subspan(kHeaderSize, static_cast<std::size_t>(m));
    if (packetChecksum(buffer.first(kHeaderSize), body) != h.checksum) {
      io.sendControlPacket(kCodeRepeat, h.number);
      continue;  // the controller repeats the packet
    }
    io.sendControlPacket(kCodeAck, h.number);
    if (h.number == 1) {
      if (body.size() > kCommandPreamble) raw.append(body.begin() + kCommandPreamble, body.end());
    } else {
      const std::size_t keep = body.size() - (h.last == 1 ? 1 : 0);
      raw.append(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(keep));
    }
    if (raw.size() > kMaxReplyBytes) return ReplyOutcome::TooLong;
    if (h.last == 1) return ReplyOutcome::Complete;
  }
}

// With the name "a.txt" the field is 6 bytes, so d = 116. A 100-byte file gives c = 112, which
// fits one packet. 500 bytes gives c = 512: a single-block write with 116 bytes in the header and
// 384 in packets 2 to 4. 3000 bytes gives a block write of size 1024 in three blocks. The name
// field must not exceed 122 bytes, or d wraps.
PutPlan planPut(std::span<const std::uint8_t> content, std::string_view wireName,
                std::size_t blockSize) {
  const Bytes field = evenNameField(wireName);
  const std::size_t Z = content.size();
  const std::size_t c = kHeaderBodyBase + field.size() + Z;
  // File bytes that fit the header packet after the name field.
  const std::size_t d = kHeaderBodyRoom - field.size();

  PutPlan plan;
  plan.single = c <= kDataPacketBody;
  Bytes body;
  if (c <= blockSize) {
    putU16(body, kWriteSingle);
    putU16(body, static_cast<std::uint16_t>(Z));
  } else {
    putU16(body, kWriteBlocks);
    putU16(body, static_cast<std::uint16_t>(blockSize));
  }
  putU16(body, static_cast<std::uint16_t>(field.size()));
  body.insert(body.end(), field.begin(), field.end());
  const std::size_t carried = std::min(d, Z);
  body.insert(body.end(), content.begin(), content.begin() + static_cast<std::ptrdiff_t>(carried));
  plan.header = encodeDataPacket(1, plan.single, body);
  if (plan.single) return plan;

  const std::size_t B = (Z + blockSize - 1) / blockSize;
  std::size_t pos = carried;
  for (std::size_t k = 0; k < B; ++k) {
    const std::size_t blockBytes = k + 1 == B ? Z - (B - 1) * blockSize : blockSize;
    Bytes payload;
    std::size_t fileBytes = blockBytes;
    if (k == 0) {
      fileBytes -= carried;
    } else {
      // A later block opens with its sub-header.
      payload = {0x30, 0x01};
      putU16(payload, static_cast<std::uint16_t>(blockBytes));
    }
    payload.insert(payload.end(), content.begin() + static_cast<std::ptrdiff_t>(pos),
                   content.begin() + static_cast<std::ptrdiff_t>(pos + fileBytes));
    pos += fileBytes;

    std::vector<PlannedPacket>& packets = plan.blocks.emplace_back();
    // The header packet is number 1, so the first block continues from 2; after a change-over the
    // numbering starts again at 1.
    std::uint16_t number = k == 0 ? 2 : 1;
    for (std::size_t at = 0; at < payload.size(); at += kDataPacketBody, ++number) {
      const std::size_t size = std::min(kDataPacketBody, payload.size() - at);
      const bool last = at + size == payload.size();
      packets.push_back(
          {number, encodeDataPacket(number, last, std::span(payload).subspan(at, size))});
    }
  }
  return plan;
}

// After the acknowledgement numbered 0, an 8-byte confirmation and 2 more bytes must arrive. Then
// acknowledgement 1 is sent each round. An answer with code 10 ends the loop, any other code just
// repeats, and a missing answer counts as a failure; with 3 tries, the third missing answer
// returns NoAnswer after two pauses.
StepOutcome changeOverBlock(PacketIo& io, int shortAnswerTries,
                            std::chrono::milliseconds shortPause, int roundLimit) {
  io.purgeLink();
  io.sendControlPacket(kCodeAck, 0);  // the next block's numbering starts again
  const int confirmation = io.receiveInto(0, static_cast<int>(kHeaderSize));
  const int rest = io.receiveInto(0, 2);
  if (confirmation != static_cast<int>(kHeaderSize) || rest != 2) return StepOutcome::NoAnswer;
  int failures = 0;
  for (int round = 0; round < roundLimit; ++round) {
    io.sendControlPacket(kCodeAck, 1);
    int count = 0;
    if (auto answer = io.receiveControlPacket(count)) {
      if (answer->code == kCodeAck) return StepOutcome::Done;
      continue;
    }
    if (++failures == shortAnswerTries) return StepOutcome::NoAnswer;
    io.pause(shortPause);
  }
  return StepOutcome::Exhausted;
}

// Unlike changeOverBlock, missing answers do not end the loop early; only a control-marked
// acknowledgement does, within roundLimit rounds. The result of the second 8-byte read is not
// checked.
StepOutcome closeWrite(PacketIo& io, std::uint16_t number, int roundLimit) {
  io.sendControlPacket(kCodeAck, number);
  if (io.receiveInto(0, static_cast<int>(kHeaderSize)) != static_cast<int>(kHeaderSize)) {
    return StepOutcome::NoAnswer;
  }
  io.receiveInto(0, static_cast<int>(kHeaderSize));
  io.purgeLink();
  for (int round = 0; round < roundLimit; ++round) {
    io.sendControlPacket(kCodeAck, number);
    int count = 0;
    auto answer = io.receiveControlPacket(count);
    if (answer && answer->marker == kControlMarker && answer->code == kCodeAck) {
      return StepOutcome::Done;
    }
  }
  return StepOutcome::Exhausted;
}

}  // namespace kelm::servicelink
