/*
 * Simulates the instruments on the adapter's channels as pure byte functions. ux4Answer receives
 * the bytes sent since the last complete request and routes them by the type's family to
 * answerDv123, answerMultiChannel or answerDv306. Each answerer returns how many bytes it consumed
 * and the answer bytes, and shaped applies the length faults to that answer. The answerers read
 * the data and second vectors that makeUx4Instrument fills with default readings. Only the
 * DV306-family write path changes the instrument, updating data and the write counters. The
 * remaining helpers convert type numbers to names and back, choose port modes, compute the CRC and
 * encode the 3-byte values.
 */
#include "sim/ux4/ux4_instruments.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

namespace kelm::sim {
namespace {

// Indexed by type number; entry 0 is a placeholder so types 1..14 land on their own slots, and
// ux4TypeName checks the range before indexing.
constexpr std::array<std::string_view, 15> kTypeNames = {
    "",      "DV123", "DV301", "DV116", "DV120",    "DV302",   "DV303",   "DV304",
    "DV114", "DV115", "DV118", "DV119", "DV117_IU", "DV117_R", "DV117_TP"};

// Writes the low 16 bits little-endian at at and at+1; the caller must keep at+1 inside the
// vector, and any higher bits are dropped.
void putWord(std::vector<std::uint8_t>& bytes, std::size_t at, unsigned word) {
  bytes[at] = static_cast<std::uint8_t>(word & 0xFF);
  bytes[at + 1] = static_cast<std::uint8_t>((word >> 8) & 0xFF);
}

// The sum modulo 256, e.g. bytes 0xF0 and 0x20 add to 0x110 and give 0x10.
std::uint8_t byteSum(const std::vector<std::uint8_t>& bytes) {
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint8_t>(sum & 0xFF);
}

// Bytes after the echo that close a DV306-family frame: the complement of
// the CRC of everything before, echo included.
std::uint8_t closingByte(const std::vector<std::uint8_t>& frame, bool spoil) {
  const std::uint8_t closing = static_cast<std::uint8_t>(~crc8Maxim(frame.data(), frame.size()));
  // XOR with a nonzero constant always changes the byte, so under BadCrc the closing byte can
  // never match by chance.
  return spoil ? static_cast<std::uint8_t>(closing ^ 0x5A) : closing;
}

// Fits an answer's length to the instrument's faults.
std::vector<std::uint8_t> shaped(const Ux4Instrument& instrument,
                                 std::vector<std::uint8_t> answer) {
  // An empty answer is left empty, so an unanswered request stays silent under ShortAnswer.
  if (instrument.has(Ux4Fault::ShortAnswer) && !answer.empty()) answer.pop_back();
  if (instrument.has(Ux4Fault::LongAnswer)) {
    answer.push_back(0x00);
    answer.push_back(0x00);
  }
  return answer;
}

Ux4Reply answerDv123(const Ux4Instrument& instrument, const std::vector<std::uint8_t>& pending) {
  // Any first byte other than 0x55 is consumed alone with no answer, so the next byte is tried as
  // the start of a new request.
  if (pending[0] != 0x55) return {1, {}};
  // The data bytes go out as they are, with no checksum.
  return {1, shaped(instrument, instrument.data)};
}

// Multi-channel requests are two bytes: [0x04, 0xA0] the first answer,
// [0x04, 0xC0] the second of types 12 and 14, [0x03, 0xC0] that of type 13.
Ux4Reply answerMultiChannel(const Ux4Instrument& instrument,
                            const std::vector<std::uint8_t>& pending) {
  // The first byte is checked before the length, so a foreign byte is dropped at once instead of
  // waiting for a second one.
  if (pending[0] != 0x04 && pending[0] != 0x03) return {1, {}};
  if (pending.size() < 2) return {0, {}};
  const std::uint8_t a = pending[0];
  const std::uint8_t b = pending[1];
  const std::vector<std::uint8_t>* source = nullptr;
  if (a == 0x04 && b == 0xA0) {
    source = &instrument.data;
  } else if (b == 0xC0 && !instrument.has(Ux4Fault::NoSecondAnswer) &&
             ((a == 0x04 && (instrument.type == 12 || instrument.type == 14)) ||
              (a == 0x03 && instrument.type == 13))) {
    source = &instrument.second;
  }
  if (source == nullptr) return {2, {}};
  std::vector<std::uint8_t> answer = *source;
  // A byte sum closes the answer, so 32 data bytes give 33 bytes before shaping.
  answer.push_back(byteSum(*source));
  return {2, shaped(instrument, std::move(answer))};
}

void acceptWrite(Ux4Instrument& instrument, const std::vector<std::uint8_t>& frame) {
  // frame[3] holds the flags and frame[4..11] the eight bytes copied over U1..Delta2. Flag bit 1
  // sets relay bit 0 from flag bit 6, and flag bit 2 sets relay bit 1 from flag bit 7. For
  // example, 0xC6 >> 6 is 3, so both relay bits are set, while 0x82 clears relay bit 0.
  const std::uint8_t flags = frame[3];
  if (flags & 0x01)
    for (std::size_t i = 0; i < 8; ++i) instrument.data[kDv306U1 + i] = frame[4 + i];
  std::uint8_t& relays = instrument.data[kDv306Relays];
  if (flags & 0x02) relays = static_cast<std::uint8_t>((relays & ~0x01) | ((flags >> 6) & 0x01));
  if (flags & 0x04) relays = static_cast<std::uint8_t>((relays & ~0x02) | ((flags >> 6) & 0x02));
}

// DV306 family: 0x16 identification; 0x46 0xE0 0x10 read; 0x26 0xA0 0x09
// and ten more bytes, the last the CRC of the first twelve, a write.
Ux4Reply answerDv306(Ux4Instrument& instrument, const std::vector<std::uint8_t>& pending) {
  // BadCrc only alters the closing byte or the ack; the data bytes stay correct.
  const bool spoil = instrument.has(Ux4Fault::BadCrc);
  switch (pending[0]) {
    case 0x16: {
      if (instrument.has(Ux4Fault::NoIdentify)) return {1, {}};
      // The CRC covers the 0x16 request byte, but the answer leaves it out. The second byte is
      // 0x30 plus the type, e.g. 0x32 for type 2.
      std::vector<std::uint8_t> frame = {0x16, static_cast<std::uint8_t>(0x30 + instrument.type),
                                         0x01, 0x06};
      std::vector<std::uint8_t> answer(frame.begin() + 1, frame.end());
      answer.push_back(closingByte(frame, spoil));
      return {1, shaped(instrument, std::move(answer))};
    }
    case 0x46: {
      const std::uint8_t request[] = {0x46, 0xE0, 0x10};
      // The bytes received so far are compared with the fixed request before checking the length.
      // So {0x46, 0x11} drops one byte at once, while {0x46, 0xE0} waits for more.
      for (std::size_t i = 1; i < pending.size() && i < 3; ++i)
        if (pending[i] != request[i]) return {1, {}};
      if (pending.size() < 3) return {0, {}};
      std::vector<std::uint8_t> frame(request, request + 3);
      // The CRC runs over the three request bytes plus the data, while the answer carries only the
      // data and the closing byte, e.g. 17 + 1 bytes.
      frame.insert(frame.end(), instrument.data.begin(), instrument.data.end());
      std::vector<std::uint8_t> answer = instrument.data;
      answer.push_back(closingByte(frame, spoil));
      return {3, shaped(instrument, std::move(answer))};
    }
    case 0x26: {
      // A write waits for all 13 bytes. A wrong header or CRC still consumes all 13, with no
      // answer and one more refusal counted.
      if (pending.size() < 13) return {0, {}};
      const std::vector<std::uint8_t> frame(pending.begin(), pending.begin() + 13);
      if (frame[1] != 0xA0 || frame[2] != 0x09 || frame[12] != crc8Maxim(frame.data(), 12)) {
        ++instrument.writesRefused;
        return {13, {}};
      }
      acceptWrite(instrument, frame);
      ++instrument.writesAccepted;
      // The ack is the complement of the received CRC byte.
      const std::uint8_t ack = static_cast<std::uint8_t>(~frame[12]);
      return {13, shaped(instrument, {spoil ? static_cast<std::uint8_t>(ack ^ 0x5A) : ack})};
    }
    default:
      return {1, {}};
  }
}

}  // namespace

// Type 0 and any number outside 1..14 give None.
Ux4Family ux4Family(int type) {
  switch (type) {
    case 1:
      return Ux4Family::Dv123;
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
      return Ux4Family::Dv306;
    case 3:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
      return Ux4Family::MultiChannel;
    default:
      return Ux4Family::None;
  }
}

std::string_view ux4TypeName(int type) {
  return type >= 1 && type <= 14 ? kTypeNames[static_cast<std::size_t>(type)] : "";
}

std::optional<int> ux4TypeFromText(std::string_view text) {
  int number = 0;
  // If the whole text parses as a number, it must be within 1..14 or the result is nullopt, with
  // no name lookup. Text such as "12x" does not parse fully and falls through to the name match.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec == std::errc() && ptr == text.data() + text.size())
    return number >= 1 && number <= 14 ? std::optional<int>(number) : std::nullopt;
  // Names in any case: "dv117_iu" is DV117_IU.
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (int type = 1; type <= 14; ++type)
    if (upper == ux4TypeName(type)) return type;
  return std::nullopt;
}

// Speed-indexed types are handled first. Type 1 runs at 300 << speed, e.g. speed 3 gives 2400, and
// types 12..14 at 1200 << speed, e.g. speed 4 gives 19200. Every other type ignores speed and
// takes its family's fixed mode.
std::optional<serial::LineSettings> ux4PortMode(int type, int speed) {
  using serial::LineSettings;
  using serial::Parity;
  using serial::StopBits;
  switch (type) {
    case 1:
      if (speed < 0 || speed > 7) return std::nullopt;
      return LineSettings{300u << speed, 8, Parity::Even, StopBits::One};
    case 12:
    case 13:
    case 14:
      if (speed < 0 || speed > 4) return std::nullopt;
      return LineSettings{1200u << speed, 8, Parity::Even, StopBits::Two};
    default:
      break;
  }
  switch (ux4Family(type)) {
    case Ux4Family::MultiChannel:
      return LineSettings{9600, 8, Parity::Even, StopBits::Two};
    case Ux4Family::Dv306:
      return LineSettings{1200, 8, Parity::None, StopBits::One};
    default:
      return std::nullopt;
  }
}

// The CRC is reflected and processed low bit first, shifting right and XORing with 0x8C when the
// dropped bit was 1. It starts from 0 and has no final XOR.
std::uint8_t crc8Maxim(const std::uint8_t* data, std::size_t size) {
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1) ? static_cast<std::uint8_t>((crc >> 1) ^ 0x8C)
                      : static_cast<std::uint8_t>(crc >> 1);
  }
  return crc;
}

// The value is m * 2^x, with m in bytes 0..1 little-endian. Byte 2 is |x| + 16, with bit 6 set for
// negative x and bit 7 for a negative value. For 120.5 the first fitting x is -9 (61696 = 0xF100),
// giving 00 F1 59. A value too large for x = 47 gets a fixed fallback triple.
std::vector<std::uint8_t> encodeThreeByteValue(double value) {
  if (value == 0.0) return {0, 0, 0};
  const double magnitude = std::fabs(value);
  // The finest exponent whose mantissa still fits 16 bits.
  for (int x = -16; x <= 47; ++x) {
    const double mantissa = std::round(std::ldexp(magnitude, -x));
    if (mantissa > 65535.0) continue;
    const auto m = static_cast<unsigned>(mantissa);
    const int exponentMagnitude = x < 0 ? -x : x;
    unsigned e = static_cast<unsigned>(exponentMagnitude + 16);
    if (x < 0) e |= 0x40;
    if (value < 0) e |= 0x80;
    return {static_cast<std::uint8_t>(m & 0xFF), static_cast<std::uint8_t>(m >> 8),
            static_cast<std::uint8_t>(e)};
  }
  return {0, 0, 0x63};
}

// Fault names must match exactly in lower case, unlike type names.
std::optional<Ux4Fault> ux4FaultFromText(std::string_view text) {
  static constexpr std::pair<std::string_view, Ux4Fault> kNames[] = {
      {"silent", Ux4Fault::Silent},
      {"short", Ux4Fault::ShortAnswer},
      {"long", Ux4Fault::LongAnswer},
      {"badcrc", Ux4Fault::BadCrc},
      {"noise", Ux4Fault::Noise},
      {"noid", Ux4Fault::NoIdentify},
      {"nosecond", Ux4Fault::NoSecondAnswer}};
  for (const auto& [name, fault] : kNames)
    if (text == name) return fault;
  return std::nullopt;
}

// Values shift with channel so that channels differ. Multi-channel reading i is 200 + 10*channel +
// 16*i, e.g. channel 2, i = 3 gives 268 (26.8). The second answer holds deltas 5+i in words 0..7,
// and types 12 and 14 also fill bytes 16..23 with 4. The DV306 relay byte starts at 0.
Ux4Instrument makeUx4Instrument(int type, int channel) {
  Ux4Instrument instrument;
  instrument.type = type;
  switch (ux4Family(type)) {
    case Ux4Family::Dv123: {
      // Tprod, Tsux, Tvlag, Vlag.
      const double values[] = {120.5 + channel, 60.25, 45.0, 75.5};
      for (double v : values) {
        const auto bytes = encodeThreeByteValue(v);
        instrument.data.insert(instrument.data.end(), bytes.begin(), bytes.end());
      }
      break;
    }
    case Ux4Family::MultiChannel: {
      // Eight readings of 20.0 and up, then eight set points of 30.0 and up
      // (tenths); the DV117 types add eight deltas and, for the first, the
      // exponent bytes (4: tenths).
      instrument.data.assign(32, 0);
      for (unsigned i = 0; i < 8; ++i) {
        putWord(instrument.data, 2 * i, 200u + 10u * static_cast<unsigned>(channel) + 16u * i);
        putWord(instrument.data, 16 + 2 * i, 300u + i);
      }
      if (type == 12 || type == 13 || type == 14) {
        instrument.second.assign(type == 13 ? 16 : 32, 0);
        for (unsigned i = 0; i < 8; ++i) putWord(instrument.second, 2 * i, 5u + i);
        if (type != 13)
          for (std::size_t i = 16; i < 24; ++i) instrument.second[i] = 4;
      }
      break;
    }
    case Ux4Family::Dv306:
      instrument.data.assign(17, 0);
      putWord(instrument.data, kDv306Temperature, 250u + static_cast<unsigned>(channel));  // 25.x
      putWord(instrument.data, kDv306U1, 500);                                             // 50.0
      putWord(instrument.data, kDv306Delta1, 10);                                          // 1.0
      putWord(instrument.data, kDv306U2, 600);                                             // 60.0
      putWord(instrument.data, kDv306Delta2, 20);                                          // 2.0
      break;
    case Ux4Family::None:
      break;
  }
  return instrument;
}

namespace {

// A type with no family consumes everything pending, so no bytes pile up.
Ux4Reply answerByFamily(Ux4Instrument& instrument, const std::vector<std::uint8_t>& pending) {
  switch (ux4Family(instrument.type)) {
    case Ux4Family::Dv123:
      return answerDv123(instrument, pending);
    case Ux4Family::MultiChannel:
      return answerMultiChannel(instrument, pending);
    case Ux4Family::Dv306:
      return answerDv306(instrument, pending);
    case Ux4Family::None:
      break;
  }
  return {pending.size(), {}};
}

}  // namespace

Ux4Reply ux4Answer(Ux4Instrument& instrument, const std::vector<std::uint8_t>& pending) {
  // Nothing pending means consumed 0 and no answer.
  if (pending.empty()) return {};
  if (instrument.has(Ux4Fault::Silent)) {
    // Requests are still taken apart, but nothing reaches the instrument.
    Ux4Instrument absent = instrument;
    return {answerByFamily(absent, pending).consumed, {}};
  }
  return answerByFamily(instrument, pending);
}

}  // namespace kelm::sim
