#include "rs485opc/bus/line_parser.h"

#include <string>

namespace kelm::rs485 {

namespace {

bool isNibbleCharacter(char c) {
  return c >= static_cast<char>(kNibbleBase) && c <= static_cast<char>(kNibbleBase + 15);
}

std::uint8_t nibble(char c) {
  return static_cast<std::uint8_t>(c - kNibbleBase);
}

}  // namespace

std::optional<BusFrame> parseLine(std::string_view line, const ParseContext& context) {
  if (line.empty() || line.front() != kFrameStart) return std::nullopt;
  if (line.size() + 1 > kMaxLineLength) return std::nullopt;
  const std::string_view pairs = line.substr(1);
  // An odd character left over or a character that is not a nibble cannot
  // be part of a frame the instruments send.
  if (pairs.size() % 2 != 0) return std::nullopt;
  std::array<std::uint8_t, kMaxLineLength / 2> bytes{};
  const std::size_t n = pairs.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const char high = pairs[2 * i];
    const char low = pairs[2 * i + 1];
    if (!isNibbleCharacter(high) || !isNibbleCharacter(low)) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(nibble(high) << 4 | nibble(low));
  }
  if (n < 3) return std::nullopt;

  const bool request = (bytes[1] & 0x10u) != 0;
  // A listening port never asks anything itself, so every read request it
  // hears comes from the other master: it is never an answer to keep.
  if (context.listenMode && request) return std::nullopt;

  const std::size_t count = bytes[1] & 0x0Fu;
  if (count + 6 != n) return std::nullopt;
  const std::uint16_t sum = frameChecksum(std::span<const std::uint8_t>(bytes.data(), n - 2));
  if (sum != (static_cast<std::uint16_t>(bytes[n - 2] << 8) | bytes[n - 1])) return std::nullopt;

  BusFrame frame;
  frame.hash = static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]);
  frame.address = static_cast<std::uint16_t>(bytes[0] << 3 | bytes[1] >> 5);
  frame.request = request;
  frame.count = static_cast<std::uint8_t>(count);
  for (std::size_t i = 0; i < count; ++i) frame.data[i] = bytes[4 + i];

  if (!context.listenMode && frame.hash != context.lastRequestHash &&
      frame.hash == kErrorAnswerHash) {
    // An error answer without its code byte carries nothing to report; it
    // must not pass for a successful answer.
    if (count == 0) return std::nullopt;
    frame.errorCode = frame.data[0];
  }
  return frame;
}

bool FrameAssembler::feed(char c, const ParseContext& context) {
  if (length_ > kMaxLineLength) length_ = 0;
  if (c != kFrameStart && c != kFrameEnd && !isNibbleCharacter(c)) {
    length_ = 0;
    return false;
  }
  if (length_ == 0) {
    if (c == kFrameStart) buffer_[length_++] = c;
    return false;
  }
  if (c == kFrameEnd) {
    const auto parsed = parseLine(held(), context);
    length_ = 0;
    if (!parsed) return false;
    frame_ = *parsed;
    return true;
  }
  buffer_[length_++] = c;
  return false;
}

std::optional<std::string> SioProtocol::buildFrame(bool address11, int address, bool request,
                                                   std::string_view mnemonic,
                                                   std::span<const std::uint8_t> data) {
  auto frame = rs485::buildFrame(address11, address, request, mnemonic, data);
  if (frame) {
    context_.lastRequestHash = nameHash(mnemonic);
    context_.lastRequest = request;
  }
  return frame;
}

void SioProtocol::startAnswer() {
  assembler_.reset();
  errorCode_ = 0;
}

bool SioProtocol::feed(char c) {
  if (!assembler_.feed(c, context_)) return false;
  if (!context_.listenMode) errorCode_ = assembler_.frame().errorCode;
  return true;
}

}  // namespace kelm::rs485
