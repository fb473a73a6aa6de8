#pragma once
// How the configuration tree orders the texts of a column: numbers inside
// names compare as numbers ("Модуль 2" before "Модуль 10") when the texts
// agree up to their first digit; otherwise the texts compare byte by byte
// in Windows-1251 with only the Latin capitals folded to small letters.
#include <string_view>

namespace kelm::cfgstudio::ui {

// Negative, zero or positive as `a` sorts before, with or after `b`
// (UTF-8 texts).
int compareNames(std::string_view a, std::string_view b);

// Byte-by-byte comparison of two UTF-8 texts in Windows-1251 with A to Z
// taken as a to z.
int compareIgnoringLatinCase(std::string_view a, std::string_view b);

}  // namespace kelm::cfgstudio::ui
