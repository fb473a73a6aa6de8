#pragma once
// Modbus serial framing. A codec turns a request (slave address + PDU) into
// line bytes and collects reply bytes until it can judge them. Codecs keep no
// time and do no I/O: the port layer reads the timing constants and feeds
// what it receives.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kelm::mbopc {

using byte_vector = std::vector<std::uint8_t>;

// Kinds of timing a codec reports, in microseconds.
enum timing_kind : int {
  timing_inter_byte = 0,  // longest gap between two bytes of one reply
  timing_probe = 1,       // only its sign matters: negative = codec unusable
  timing_answer = 2,      // default wait for the first reply byte
};

// Modes of feed().
enum feed_mode : int {
  feed_chunk = 0,  // add received bytes
  feed_final = 1,  // nothing more will come: judge what is held
};

// Results of feed().
enum feed_status : int {
  feed_incomplete = 0,
  feed_frame = 1,
  feed_bad_line_end = 2,
  feed_bad_checksum = 3,
  feed_nothing = 4,
  feed_too_short = 5,
  feed_too_long = 6,
  feed_bad_character = 7,
  feed_bad_mode = -2,
};

// Longest frame a codec holds; a frame beyond it is rejected as too long.
inline constexpr std::size_t max_frame_bytes = 65535;

class frame_codec {
 public:
  // The slot order of these operations is part of the interface.
  virtual ~frame_codec() = default;
  virtual int timing(int kind, int baud, int bits, int flag) const;
  virtual bool is_frame_start(std::uint8_t byte) const;
  virtual int feed(int mode, std::span<const std::uint8_t> chunk, std::size_t& consumed);
  // Moves the payload of the frame just judged into `out`; a second call
  // gives nothing.
  virtual void take_payload(byte_vector& out);
  virtual void reset();
  virtual int remaining() const;
  virtual int encode(std::span<const std::uint8_t> pdu, byte_vector& out) const;
  virtual std::string_view codec_name() const { return "frame_codec"; }

 protected:
  byte_vector payload_;
  byte_vector raw_;
};

class modbus_rtu_codec final : public frame_codec {
 public:
  int timing(int kind, int baud, int bits, int flag) const override;
  bool is_frame_start(std::uint8_t) const override { return true; }
  int feed(int mode, std::span<const std::uint8_t> chunk, std::size_t& consumed) override;
  void reset() override;
  int remaining() const override;
  int encode(std::span<const std::uint8_t> pdu, byte_vector& out) const override;
  std::string_view codec_name() const override { return "modbus_rtu_codec"; }

 private:
  // Whole frame length with CRC for a reply's function and first data
  // byte, -1 when the function has no length rule.
  static int expected_length(std::uint8_t function, std::uint8_t first_data);
  int validate();

  int expected_ = -1;  // whole frame with CRC, -1 while unknown
};

class modbus_ascii_codec final : public frame_codec {
 public:
  int timing(int kind, int baud, int bits, int flag) const override;
  bool is_frame_start(std::uint8_t byte) const override { return byte == ':'; }
  int feed(int mode, std::span<const std::uint8_t> chunk, std::size_t& consumed) override;
  void reset() override;
  int remaining() const override { return 256; }
  int encode(std::span<const std::uint8_t> pdu, byte_vector& out) const override;
  std::string_view codec_name() const override { return "modbus_ascii_codec"; }

 private:
  int validate();

  bool line_end_ = false;  // one CR or LF already stored
};

// CRC-16 of Modbus over serial line (0xFFFF start, reflected 0xA001).
std::uint16_t modbus_crc16(std::span<const std::uint8_t> bytes);

// Two's complement of the 8-bit sum.
std::uint8_t modbus_lrc(std::span<const std::uint8_t> bytes);

}  // namespace kelm::mbopc
