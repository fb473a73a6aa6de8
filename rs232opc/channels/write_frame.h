#pragma once
// The DV306 family's write frame: what client writes of relays and set
// points put into it before the poll thread sends it.
#include <array>
#include <cstdint>
#include <span>

#include "platform/variant/variant.h"

namespace kelm::rs232 {

using WriteFrame = std::array<std::uint8_t, 13>;

inline constexpr std::uint8_t kWriteFrameStart = 0x26;

// The writable tags of the DV306 family, by their position in the tag set.
enum class Dv306Tag { Temperature = 0, Rele1, Rele2, U1, U2, Delta1, Delta2 };

// Puts a written value into the frame. S_OK, or why the value cannot be
// written (not a number; a set point outside -409.5..409.5 that the 13-bit
// field cannot hold); the frame is unchanged then.
HRESULT applyWrite(WriteFrame& frame, Dv306Tag tag, const Variant& value);

// A read answer (21 bytes from its echo) marks the frame complete and
// refreshes its set points; a shorter one changes nothing.
void refreshFromAnswer(WriteFrame& frame, std::span<const std::uint8_t> answer);

// The frame as sent: bytes 1 and 2 fixed, byte 12 the CRC of bytes 0-11.
WriteFrame frameToSend(const WriteFrame& frame);

}  // namespace kelm::rs232
