#pragma once
// Time/date fields, the BCD forms of the hand-written instrument handlers,
// and the baud-rate codes of the "bPS " parameter.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kelm::rs485 {

inline constexpr const char* kBadTimeFormatText = "Неверный формат времени";

// TIME and BCD_TIME: the last byte holds the number of parts (high nibble)
// and the slot of the first part (low nibble); the bytes before it, from the
// second-to-last backwards, fill the slots milliseconds, seconds, minutes,
// hours, day, month, year. The text is "hh:mm:ss:mmm dd/mm/yyyy" with only
// the parts present.
std::string timeText(std::span<const std::uint8_t> field);

// High nibble times ten plus low nibble.
int bcdByte(std::uint8_t b);

// Four-digit BCD word: thousands and hundreds, then tens and units; values
// outside 0..9999 are kept to their last four digits.
std::uint8_t bcdWordHigh(int value);
std::uint8_t bcdWordLow(int value);

// (BCD of byte 1 * 100 + BCD of byte 2) / 10; byte 0 is not used.
double bcdTenths(std::span<const std::uint8_t> data);

// Signed eight-digit BCD counter of four bytes (sign in bit 7).
std::optional<std::int32_t> bcdCounter(std::span<const std::uint8_t> data);

struct BcdTimer {
  std::int64_t hours = 0;
  int minutes = 0;
  int seconds = 0;
  int hundredths = 0;
  std::int64_t totalMs = 0;
  std::string text;  // "h:m:s:ms"
};
// Seven bytes: hours in three BCD bytes, minutes, seconds, hundredths.
std::optional<BcdTimer> bcdTimer(std::span<const std::uint8_t> data);

// Baud-rate codes. Instrument types 3, 10, 11 and 12 use the shorter table.
bool usesShortBaudTable(int instrumentType);
std::optional<std::uint32_t> baudFromCode(int instrumentType, int code);
std::optional<int> codeFromBaud(int instrumentType, std::int64_t baudRate);

}  // namespace kelm::rs485
