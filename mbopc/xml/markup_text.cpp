/*
 * Text helpers shared by the parser and writer. One table of five characters and their references
 * drives both decoding and escaping. All checks are byte by byte and touch ASCII only.
 */
#include "mbopc/xml/markup_text.h"

#include <array>

namespace kelm::mbopc {
namespace {

struct entity {
  char character;
  std::string_view reference;
};

constexpr std::array<entity, 5> entities{{
    {'&', "&amp;"},
    {'"', "&quot;"},
    {'\'', "&apos;"},
    {'<', "&lt;"},
    {'>', "&gt;"},
}};

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_white(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white(text.back())) text.remove_suffix(1);
  return text;
}

std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  // References match literally and by case. An '&' that starts none of them, as in "&AMP;" or
  // "&#38;", is copied, and scanning goes on from the next byte. It is a single pass, so
  // "&amp;lt;" becomes "&lt;" and not "<".
  while (i < text.size()) {
    if (text[i] == '&') {
      const std::string_view rest = text.substr(i);
      bool replaced = false;
      for (const auto& e : entities) {
        if (rest.starts_with(e.reference)) {
          out += e.character;
          i += e.reference.size();
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
    }
    out += text[i++];
  }
  return out;
}

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\'') {  // inside double quotes an apostrophe needs no reference
      out += c;
      continue;
    }
    bool replaced = false;
    // For example, a < b & "c" is written as a &lt; b &amp; &quot;c&quot;.
    for (const auto& e : entities) {
      if (e.character == c) {
        out += e.reference;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += c;
  }
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

}  // namespace kelm::mbopc
