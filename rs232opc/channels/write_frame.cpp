/*
 * Edits and finishes the 13-byte write frame. applyWrite converts a client value to a double and
 * sets relay bits or a 13-bit set point; refreshFromAnswer copies the instrument's current set
 * points from a read answer; frameToSend stamps the fixed bytes and the CRC on a copy. Byte 3
 * gathers flags: 0x01 for set points and 0x02 or 0x04 for the relays. No function here ever clears
 * these flags.
 */
#include "rs232opc/channels/write_frame.h"

#include <cmath>
#include <span>

#include "opcframe/toolkit/toolkit.h"
#include "rs232opc/channels/value_codecs.h"

namespace kelm::rs232 {

HRESULT applyWrite(WriteFrame& frame, Dv306Tag tag, const Variant& value) {
  Variant number;
  // Every tag goes through this conversion first, so a non-numeric value is refused with the
  // conversion's own result before the tag is looked at.
  const HRESULT rc = changeType(value, VT_R8, number);
  if (!succeeded(rc)) return rc;
  const double v = number.asDouble();
  switch (tag) {
    case Dv306Tag::Rele1:
    case Dv306Tag::Rele2: {
      const bool first = tag == Dv306Tag::Rele1;
      const std::uint8_t flag = first ? 0x02 : 0x04;
      const std::uint8_t bit = first ? 0x40 : 0x80;
      frame[3] = static_cast<std::uint8_t>(frame[3] | flag);
      frame[3] = static_cast<std::uint8_t>(v != 0.0 ? frame[3] | bit : frame[3] & ~bit);
      return S_OK;
    }
    case Dv306Tag::U1:
    case Dv306Tag::Delta1:
    case Dv306Tag::U2:
    case Dv306Tag::Delta2: {
      // Values are stored in tenths, truncated toward zero: 409.5 becomes 4095 and -0.19 becomes
      // -1. The negated test also rejects NaN, because every comparison with NaN is false.
      const double tenths = std::trunc(v * 10.0);
      if (!(tenths >= -4095.0 && tenths <= 4095.0)) return DISP_E_OVERFLOW;
      const auto encoded = encode13Bit(static_cast<int>(tenths));
      if (!encoded) return DISP_E_OVERFLOW;
      // U1, Delta1, U2 and Delta2 sit at bytes 4, 6, 8 and 10. These positions do not follow the
      // order of the enum.
      std::size_t at = 4;
      if (tag == Dv306Tag::Delta1) at = 6;
      if (tag == Dv306Tag::U2) at = 8;
      if (tag == Dv306Tag::Delta2) at = 10;
      // The flag is set only after encoding succeeded, so a refused value leaves the frame
      // unchanged.
      frame[3] = static_cast<std::uint8_t>(frame[3] | 0x01);
      frame[at] = static_cast<std::uint8_t>(*encoded & 0xFF);
      frame[at + 1] = static_cast<std::uint8_t>(*encoded >> 8);
      return S_OK;
    }
    case Dv306Tag::Temperature:
      break;
  }
  return opc::OPC_E_BADRIGHTS;
}

void refreshFromAnswer(WriteFrame& frame, std::span<const std::uint8_t> answer) {
  // Answer bytes 11 to 18 become frame bytes 4 to 11. Byte 0 gets the start byte, and bytes 1 to 3
  // are left alone.
  if (answer.size() < 21) return;
  frame[0] = kWriteFrameStart;
  for (std::size_t i = 4; i <= 11; ++i) frame[i] = answer[i + 7];
}

WriteFrame frameToSend(const WriteFrame& frame) {
  WriteFrame out = frame;
  out[1] = 0xA0;
  out[2] = 0x09;
  // Bytes 1 and 2 are fixed before this line, so the CRC of bytes 0-11 covers their sent values.
  out[12] = crc8(std::span(out.data(), 12));
  return out;
}

}  // namespace kelm::rs232
