/*
 * Builds the About box text: the title, the file version with its commas turned into dots, and the
 * compiler's build date and time, with the date rewritten in Russian genitive form.
 */
#include "mbopc/ui/about_text.h"

#include <array>
#include <charconv>

#include "mbopc/ui/window_texts.h"

namespace kelm::mbopc {
namespace {

// The program's file version, as the version resource writes it.
constexpr std::string_view kFileVersion = "3,2,1,0";

// Index-aligned with `kGenitive`; both follow the month abbreviations of `__DATE__`.
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 12> kGenitive{"января",   "февраля", "марта",  "апреля",
                                                     "мая",      "июня",    "июля",   "августа",
                                                     "сентября", "октября", "ноября", "декабря"};

}  // namespace

std::string russian_build_date(std::string_view date) {
  // Anything that is not 11 characters long with spaces at positions 3 and 6 is returned
  // unchanged.
  if (date.size() != 11 || date[3] != ' ' || date[6] != ' ') return std::string(date);
  std::size_t month = 0;
  while (month < kMonths.size() && kMonths[month] != date.substr(0, 3)) ++month;
  int day = 0;
  const std::string_view day_text = date.substr(4, 2);
  // `__DATE__` pads a one-digit day with a space, so " 4" skips one character and parses as 4.
  const std::size_t skip = day_text[0] == ' ' ? 1 : 0;
  const auto parsed = std::from_chars(day_text.data() + skip, day_text.data() + 2, day);
  // Both day characters must be consumed, so "4x" is rejected along with an unknown month.
  if (month == kMonths.size() || parsed.ec != std::errc() || parsed.ptr != day_text.data() + 2) {
    return std::string(date);
  }
  return std::to_string(day) + " " + std::string(kGenitive[month]) + " " +
         std::string(date.substr(7));
}

std::string about_text() {
  std::string version(kFileVersion);
  for (char& c : version) {
    if (c == ',') c = '.';
  }
  return std::string(ui_text::kAboutTitle) + "\nВерсия " + version + "\nСкомпилировано " +
         russian_build_date(__DATE__) + " " + __TIME__;
}

}  // namespace kelm::mbopc
