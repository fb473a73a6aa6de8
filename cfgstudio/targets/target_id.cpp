/*
 * Converts between a target's numeric id and a controller's type code by mixing the four bytes.
 * Each result byte depends only on its own input byte and the bytes below it, so
 * targetIdForTypeCode can undo the steps from the lowest byte upward. For example, id 0 gives type
 * code 0x8E17C35A.
 */
#include "cfgstudio/targets/target_id.h"

namespace kelm::cfgstudio::targets {
namespace {

// Byte i of v, counting from the least significant byte (i from 0 to 3).
std::uint8_t byteOf(std::uint32_t v, int i) {
  return static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t join(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  return static_cast<std::uint32_t>(b0) | (static_cast<std::uint32_t>(b1) << 8) |
         (static_cast<std::uint32_t>(b2) << 16) | (static_cast<std::uint32_t>(b3) << 24);
}

}  // namespace

std::uint32_t typeCodeForTargetId(std::uint32_t id) {
  const std::uint8_t b0 = byteOf(id, 0), b1 = byteOf(id, 1), b2 = byteOf(id, 2), b3 = byteOf(id, 3);
  return join(static_cast<std::uint8_t>(b0 ^ 0x5A), static_cast<std::uint8_t>(b1 ^ b0 ^ 0xC3),
              static_cast<std::uint8_t>(b2 + b1 + 0x17), static_cast<std::uint8_t>(b3 ^ b2 ^ 0x8E));
}

// Works from byte 0 upward, because each step needs the id bytes already recovered. The
// subtraction undoes the addition modulo 256, and XOR with the same operands undoes the XORs.
std::uint32_t targetIdForTypeCode(std::uint32_t typeCode) {
  const std::uint8_t c0 = byteOf(typeCode, 0), c1 = byteOf(typeCode, 1), c2 = byteOf(typeCode, 2),
                     c3 = byteOf(typeCode, 3);
  const auto b0 = static_cast<std::uint8_t>(c0 ^ 0x5A);
  const auto b1 = static_cast<std::uint8_t>(c1 ^ b0 ^ 0xC3);
  const auto b2 = static_cast<std::uint8_t>(c2 - b1 - 0x17);
  const auto b3 = static_cast<std::uint8_t>(c3 ^ b2 ^ 0x8E);
  return join(b0, b1, b2, b3);
}

}  // namespace kelm::cfgstudio::targets
