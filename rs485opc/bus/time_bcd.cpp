/*
 * Turns instrument time fields, BCD-packed numbers and baud-rate codes into values and text.
 * timeText unpacks the trailing descriptor of a TIME or BCD_TIME field into seven optional slots
 * and prints time first, then date. The BCD helpers read two decimal digits per byte. The baud
 * functions map between a code and its position in one of two rate tables, chosen by instrument
 * type.
 */
#include "rs485opc/bus/time_bcd.h"

#include <array>
#include <cstdio>

namespace kelm::rs485 {

namespace {

constexpr unsigned kSlotCount = 7;  // ms, s, min, h, day, month, year

// Prints with %3d for width 3 and %2d otherwise, then turns the padding spaces into zeros, so 5 at
// width 3 gives 005. Longer numbers such as 2026 print in full.
std::string zeroFilled(int value, int width) {
  char buffer[16];
  const int n = width == 3 ? std::snprintf(buffer, sizeof buffer, "%3d", value)
                           : std::snprintf(buffer, sizeof buffer, "%2d", value);
  std::string s(buffer, n > 0 ? static_cast<std::size_t>(n) : 0u);
  for (char& c : s) {
    if (c == ' ') c = '0';
  }
  return s;
}

// A baud code is the position in one of these tables. The short table lacks 14400 and 28800.
constexpr std::array<std::uint32_t, 9> kLongTable = {2400,  4800,  9600,  14400, 19200,
                                                     28800, 38400, 57600, 115200};
constexpr std::array<std::uint32_t, 7> kShortTable = {2400,  4800,  9600,  19200,
                                                      38400, 57600, 115200};

}  // namespace

std::string timeText(std::span<const std::uint8_t> field) {
  if (field.empty()) return {};
  const std::uint8_t descriptor = field.back();
  const unsigned parts = descriptor >> 4;
  const unsigned first = descriptor & 0x0Fu;
  // Slots run from 0 to 6, so two parts starting at slot 6 would end past the last slot and yield
  // kBadTimeFormatText. A part count of zero skips this check and prints nothing.
  if (parts > 0 && first + parts > kSlotCount) return kBadTimeFormatText;
  std::array<std::optional<int>, kSlotCount> slots{};
  // A descriptor naming more parts than the field holds fills what is there.
  const std::size_t available = field.size() - 1;
  // Bytes are read backwards from the one before the descriptor, so the byte nearest the
  // descriptor fills the first slot.
  for (unsigned i = 0; i < parts && i < available; ++i) {
    slots[first + i] = field[available - 1 - i];
  }
  std::string text;
  if (slots[3]) text += zeroFilled(*slots[3], 2) + ":";
  if (slots[2]) text += zeroFilled(*slots[2], 2) + ":";
  if (slots[1]) text += zeroFilled(*slots[1], 2) + ":";
  if (slots[0]) text += zeroFilled(*slots[0], 3) + ":";
  // The last time separator becomes a space, which stays even when no date follows.
  if (!text.empty() && text.back() == ':') text.back() = ' ';
  if (slots[4]) text += zeroFilled(*slots[4], 2) + "/";
  if (slots[5]) text += zeroFilled(*slots[5], 2) + "/";
  if (slots[6]) {
    // Years below 1900 get 2000 added, so 26 gives 2026.
    const int year = *slots[6] < 1900 ? *slots[6] + 2000 : *slots[6];
    text += zeroFilled(year, 2) + "/";
  }
  if (!text.empty() && (text.back() == ':' || text.back() == '/')) text.pop_back();
  return text;
}

int bcdByte(std::uint8_t b) {
  return (b >> 4) * 10 + (b & 0x0F);
}

std::uint8_t bcdWordHigh(int value) {
  // Reduces any int, negatives included, to 0..9999 first, so -1 becomes 9999.
  const int v = ((value % 10000) + 10000) % 10000;
  return static_cast<std::uint8_t>((v / 1000) << 4 | (v / 100) % 10);
}

std::uint8_t bcdWordLow(int value) {
  const int v = ((value % 10000) + 10000) % 10000;
  return static_cast<std::uint8_t>(((v / 10) % 10) << 4 | v % 10);
}

double bcdTenths(std::span<const std::uint8_t> data) {
  if (data.size() < 3) return 0.0;
  return (bcdByte(data[1]) * 100 + bcdByte(data[2])) / 10.0;
}

std::optional<std::int32_t> bcdCounter(std::span<const std::uint8_t> data) {
  if (data.size() < 4) return std::nullopt;
  // Bit 7 of the first byte is the sign and is masked off before that byte's digits are read.
  const int top = bcdByte(static_cast<std::uint8_t>(data[0] & 0x7Fu));
  const std::int32_t value =
      top * 1000000 + bcdByte(data[1]) * 10000 + bcdByte(data[2]) * 100 + bcdByte(data[3]);
  return (data[0] & 0x80u) != 0 ? -value : value;
}

std::optional<BcdTimer> bcdTimer(std::span<const std::uint8_t> data) {
  if (data.size() < 6) return std::nullopt;
  BcdTimer t;
  // Three BCD bytes give up to 999999 hours. Held as int64, the total of about 3.6e12 ms fits.
  t.hours = static_cast<std::int64_t>(bcdByte(data[0])) * 10000 + bcdByte(data[1]) * 100 +
            bcdByte(data[2]);
  t.minutes = bcdByte(data[3]);
  t.seconds = bcdByte(data[4]);
  t.hundredths = bcdByte(data[5]);
  t.totalMs = t.hours * 3600000 + t.minutes * 60000 + t.seconds * 1000 + t.hundredths * 10;
  char buffer[64];
  const int n =
      std::snprintf(buffer, sizeof buffer, "%lld:%d:%d:%d", static_cast<long long>(t.hours),
                    t.minutes, t.seconds, t.hundredths * 10);
  t.text.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0u);
  return t;
}

bool usesShortBaudTable(int instrumentType) {
  return instrumentType == 3 || instrumentType == 10 || instrumentType == 11 ||
         instrumentType == 12;
}

std::optional<std::uint32_t> baudFromCode(int instrumentType, int code) {
  if (code < 0) return std::nullopt;
  const auto i = static_cast<std::size_t>(code);
  if (usesShortBaudTable(instrumentType)) {
    if (i >= kShortTable.size()) return std::nullopt;
    return kShortTable[i];
  }
  if (i >= kLongTable.size()) return std::nullopt;
  return kLongTable[i];
}

std::optional<int> codeFromBaud(int instrumentType, std::int64_t baudRate) {
  const std::uint32_t* table =
      usesShortBaudTable(instrumentType) ? kShortTable.data() : kLongTable.data();
  const std::size_t n = usesShortBaudTable(instrumentType) ? kShortTable.size() : kLongTable.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (table[i] == baudRate) return static_cast<int>(i);
  }
  return std::nullopt;
}

}  // namespace kelm::rs485
