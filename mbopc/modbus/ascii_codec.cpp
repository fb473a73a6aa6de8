/*
 * Modbus ASCII framing. encode writes a colon, the PDU and its LRC as uppercase hex pairs, then CR
 * LF. feed drops noise before the colon and collects bytes until a second CR or LF arrives.
 * validate then decodes the hex pairs into payload_, checks the LRC and the order of the line
 * ends. validate leaves raw_ and line_end_ as they are, so the next frame needs reset() first.
 */
#include <algorithm>

#include "mbopc/modbus/frame_codec.h"

namespace kelm::mbopc {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two hexadecimal characters to a byte, or -1.
int hex_pair(std::uint8_t high, std::uint8_t low) {
  const int h = hex_value(high);
  const int l = hex_value(low);
  // Example: '3' and 'F' give 3 * 16 + 15 = 63; a non-hex character in either place gives -1.
  return (h < 0 || l < 0) ? -1 : h * 16 + l;
}

bool is_line_end(std::uint8_t c) {
  return c == '\r' || c == '\n';
}

void append_hex(byte_vector& out, std::uint8_t b) {
  // Example: 0x5A gives the characters '5' then 'A'.
  out.push_back(static_cast<std::uint8_t>(hex_digits[b >> 4]));
  out.push_back(static_cast<std::uint8_t>(hex_digits[b & 0x0FU]));
}

}  // namespace

// All three kinds give one second whatever the baud rate and bits; any other kind gives -1.
int modbus_ascii_codec::timing(int kind, int, int, int) const {
  switch (kind) {
    case timing_inter_byte:
    case timing_probe:
    case timing_answer:
      return 1000000;
    default:
      return -1;
  }
}

int modbus_ascii_codec::encode(std::span<const std::uint8_t> pdu, byte_vector& out) const {
  // A PDU shorter than two bytes is refused before anything is appended. The codec appends to out
  // and returns its whole size, earlier contents included.
  if (pdu.size() < 2) return -2;
  out.push_back(':');
  for (std::uint8_t b : pdu) append_hex(out, b);
  append_hex(out, modbus_lrc(pdu));
  out.push_back('\r');
  out.push_back('\n');
  return static_cast<int>(out.size());
}

int modbus_ascii_codec::feed(int mode, std::span<const std::uint8_t> chunk, std::size_t& consumed) {
  consumed = 0;
  if (mode != feed_chunk && mode != feed_final) return feed_bad_mode;
  // A final call with nothing held and nothing new reports that there was nothing.
  if (mode == feed_final && raw_.empty() && chunk.empty()) return feed_nothing;

  std::size_t at = 0;
  // Only at the start of a frame is the colon looked for; consumed covers the skipped noise so the
  // caller can drop it.
  if (raw_.empty()) {
    // Anything before the colon is line noise.
    const auto colon = std::find(chunk.begin(), chunk.end(), ':');
    at = static_cast<std::size_t>(colon - chunk.begin());
    consumed = at;
    if (colon == chunk.end()) return feed_incomplete;
  }
  for (; at < chunk.size(); ++at) {
    const std::uint8_t c = chunk[at];
    raw_.push_back(c);
    consumed = at + 1;
    // The second CR or LF, in either order, ends the frame. Returning here leaves the rest of the
    // chunk unconsumed.
    if (is_line_end(c)) {
      if (line_end_) return validate();
      line_end_ = true;
    }
    // An unterminated frame past the largest one can never become valid.
    if (raw_.size() > max_frame_bytes) return feed_too_long;
  }
  return feed_incomplete;
}

int modbus_ascii_codec::validate() {
  const std::size_t length = raw_.size();
  // Example: ":0103FC\r\n" is nine bytes, the shortest accepted. (9 - 5) / 2 gives two payload
  // bytes, 0x01 and 0x03, summing to 4, and 4 + 0xFC is 0x100, whose low byte is 0.
  if (length <= 8) return feed_too_short;
  if (length > max_frame_bytes) return feed_too_long;
  if (raw_[0] != ':') return feed_bad_character;

  const std::size_t pairs = (length - 5) / 2;
  payload_.clear();
  unsigned sum = 0;
  std::size_t at = 1;
  for (std::size_t i = 0; i < pairs; ++i, at += 2) {
    const int value = hex_pair(raw_[at], raw_[at + 1]);
    if (value < 0) return feed_bad_character;
    payload_.push_back(static_cast<std::uint8_t>(value));
    sum += static_cast<unsigned>(value);
  }
  const int lrc = hex_pair(raw_[at], raw_[at + 1]);
  if (lrc < 0) return feed_bad_character;
  if (((sum + static_cast<unsigned>(lrc)) & 0xFFU) != 0) return feed_bad_checksum;
  at += 2;
  const std::uint8_t first = raw_[at];
  const std::uint8_t second = raw_[at + 1];
  // Both CR LF and LF CR are accepted; two equal line-end characters are not.
  const bool crlf = first == '\r' && second == '\n';
  const bool lfcr = first == '\n' && second == '\r';
  return (crlf || lfcr) ? feed_frame : feed_bad_line_end;
}

void modbus_ascii_codec::reset() {
  frame_codec::reset();
  // Clearing the flag makes the next frame need two line ends again.
  line_end_ = false;
}

}  // namespace kelm::mbopc
