#pragma once
// The about box: the program's title, its version and when it was built.
#include <string>
#include <string_view>

namespace kelm::mbopc {

// "Dec  4 2026" (the compiler's date form) as "4 декабря 2026"; the text
// unchanged when it is not in that form.
std::string russian_build_date(std::string_view compiler_date);

std::string about_text();

}  // namespace kelm::mbopc
