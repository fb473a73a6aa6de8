#pragma once
// Sequences of the service protocol that filelink's channel and the
// configurator's channel run alike; where they differ, the difference is a
// parameter.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "servicelink/packet_io.h"
#include "servicelink/packets.h"

namespace kelm::servicelink {

// A controller that keeps sending reply text is cut off past this many bytes.
inline constexpr std::size_t kMaxReplyBytes = 1 << 20;
// Bytes a command-reply body read asks for when the body length is not used.
inline constexpr int kBodyReadPiece = 128;

enum class ReplyOutcome {
  Complete,   // the last packet came and was acknowledged
  Rejected,   // a 2-byte body came and was acknowledged
  NoAnswer,   // a header or body read got nothing, or a length that cannot be held
  Exhausted,  // three header reads in a row brought no header
  TooLong,    // the reply grew past kMaxReplyBytes
};

struct ReplyRules {
  // Read exactly the header's `length` bytes of body; otherwise
  // kBodyReadPiece bytes each time (the read's time-out ends it).
  bool exactBody = true;
};

// Reads the data packets of a command reply, acknowledging each, and appends
// its text (without the first packet's 7 preamble bytes and the final byte)
// to `raw`.
ReplyOutcome readCommandReply(PacketIo& io, const ReplyRules& rules, std::string& raw);

// One data packet of a file write, ready for the wire.
struct PlannedPacket {
  std::uint16_t number = 1;
  Bytes wire;
};

// How a file write cuts a file: the header packet (which carries the first
// bytes after the name field) and the blocks that follow it.
struct PutPlan {
  Bytes header;
  bool single = false;  // the header packet carries the whole file
  std::vector<std::vector<PlannedPacket>> blocks;
};

PutPlan planPut(std::span<const std::uint8_t> content, std::string_view wireName,
                std::size_t blockSize);

enum class StepOutcome { Done, NoAnswer, Exhausted };

// The change-over after a block of a file write: {10, 0}, the controller's
// 8 + 2 byte confirmation, then {10, 1} until an answer with code 10.
// A short answer waits `shortPause` and counts as a failed try; the
// `shortAnswerTries`-th one ends with NoAnswer. Answers with other codes
// start over, at most `roundLimit` rounds.
StepOutcome changeOverBlock(PacketIo& io, int shortAnswerTries,
                            std::chrono::milliseconds shortPause, int roundLimit);

// The end of a file write: `signal` = {10, number}, the controller's two
// 8-byte answers, then `signal` until an answer with code 10 (at most
// `roundLimit` rounds).
StepOutcome closeWrite(PacketIo& io, std::uint16_t number, int roundLimit);

}  // namespace kelm::servicelink
