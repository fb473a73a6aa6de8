#pragma once
// Reception of bus frames: characters are assembled into a line from "#" to
// the carriage return, and a complete line is decoded and checked. Anything
// that does not check out is dropped without a word; the waiting side then
// runs into its time-out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "rs485opc/bus/frame.h"

namespace kelm::rs485 {

// Longest line accepted, "#" and carriage return included: 8 data bytes.
inline constexpr std::size_t kMaxLineLength = 30;

struct BusFrame {
  std::uint16_t hash = 0;
  // Byte 0 shifted left by 3 plus bits 7..5 of byte 1: an 11-bit address as
  // it is, an 8-bit address times 8.
  std::uint16_t address = 0;
  bool request = false;
  std::uint8_t count = 0;
  std::array<std::uint8_t, kMaxFrameData> data{};
  // Instrument error code of an "n.Err" answer (0 = none).
  std::uint8_t errorCode = 0;

  std::span<const std::uint8_t> bytes() const { return {data.data(), count}; }
};

// What the parser needs to know about the port's state.
struct ParseContext {
  bool listenMode = false;
  bool lastRequest = false;  // request flag of the last frame built
  std::uint16_t lastRequestHash = 0;
};

// Decodes a line held by the assembler ("#" and the characters after it,
// without the carriage return); nullopt when any rule rejects it.
std::optional<BusFrame> parseLine(std::string_view line, const ParseContext& context);

class FrameAssembler {
 public:
  // Takes one received character. True when it was the carriage return of
  // a valid frame, which frame() then holds until the next complete one.
  bool feed(char c, const ParseContext& context);

  const BusFrame& frame() const { return frame_; }
  std::string_view held() const { return {buffer_.data(), length_}; }
  void clear() { length_ = 0; }
  // Drops the held characters and the last frame.
  void reset() {
    length_ = 0;
    frame_ = {};
  }

 private:
  std::array<char, kMaxLineLength + 1> buffer_{};
  std::size_t length_ = 0;
  BusFrame frame_;
};

// The protocol side of a port object: frames out, answers in, with the last
// request and instrument error code the parser and the callers rely on.
class SioProtocol {
 public:
  // Builds a frame and records its hash and request flag as the last request.
  std::optional<std::string> buildFrame(bool address11, int address, bool request,
                                        std::string_view mnemonic,
                                        std::span<const std::uint8_t> data);

  // Forgets the previous answer and error code before a new exchange.
  void startAnswer();

  // Feeds one received character; true on a complete valid frame.
  bool feed(char c);

  void setListenMode(bool on) { context_.listenMode = on; }
  bool listenMode() const { return context_.listenMode; }

  const BusFrame& answer() const { return assembler_.frame(); }
  std::uint8_t errorCode() const { return errorCode_; }
  const ParseContext& context() const { return context_; }
  void dropPartialFrame() { assembler_.clear(); }

 private:
  ParseContext context_;
  FrameAssembler assembler_;
  std::uint8_t errorCode_ = 0;
};

}  // namespace kelm::rs485
