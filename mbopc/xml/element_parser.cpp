/*
 * Parses one element from raw bytes by recursive descent. parse_at_depth skips comments and reads
 * the start tag's name and attributes, then either stops at "/>" or "?>" or reads the leading
 * text. In the latter case it hands over to parse_content, which alternates text, comments and
 * recursive child parses until the end tag. Positions are byte offsets into in_, passed by
 * reference and moved forward, and the first failure is kept in error_. Depth grows by one per
 * nesting level and is checked against xml_max_depth.
 */
#include "mbopc/xml/element_parser.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "mbopc/xml/markup_text.h"

namespace kelm::mbopc {
namespace {

// Messages of the reader's errors; each "%s" takes the next name.
constexpr std::string_view not_closed_message = "Element must be closed.";
constexpr std::string_view text_not_closed_message = "%s must be closed with </%s>";
constexpr std::string_view content_not_closed_message = "it must be closed with </%s>";
constexpr std::string_view mismatched_message = "'<%s> ... </%s>' is not wel-formed.";
constexpr std::string_view attribute_message = "<%s> attribute has error ";
constexpr std::string_view too_deep_message = "<%s> is nested too deeply.";

constexpr std::string_view comment_open = "<!--";
constexpr std::string_view comment_close = "-->";

// Each "%s" takes the next name in order; once the names run out, further "%s" stay literal, and
// any other '%' is copied as is. For example, "</%s>" with {"a"} gives "</a>".
std::string format_message(std::string_view pattern,
                           std::initializer_list<std::string_view> names) {
  std::string out;
  auto name = names.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' &&
        name != names.end()) {
      out += *name++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Separates names, attributes and unquoted values.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool ends_element_name(char c) {
  return is_blank(c) || c == '/' || c == '>';
}

bool ends_attribute_name(char c, bool declaration) {
  return is_blank(c) || c == '=' || c == '/' || c == '>' || (declaration && c == '?');
}

bool ends_attribute_list(char c, bool declaration) {
  return c == '>' || c == '/' || (declaration && c == '?');
}

}  // namespace

// Keeps only the first failure: once error_ is set, later calls leave its code, position and
// message alone but still return failed for the caller to propagate.
parse_outcome element_parser::fail(int code, std::size_t position, std::string message) {
  if (!error_) {
    error_.code = code;
    error_.position = position;
    error_.message = std::move(message);
  }
  return parse_outcome::failed;
}

std::size_t element_parser::skip_blanks(std::size_t p) const {
  while (p < in_.size() && is_blank(in_[p])) ++p;
  return p;
}

// Trimming runs before decoding: the raw value " a &amp; b " becomes "a &amp; b" and then "a & b".
std::string element_parser::value_of(std::string_view raw) const {
  if (options_.trim) raw = trim_blanks(raw);
  return options_.decode_entities ? decode_entities(raw) : std::string(raw);
}

parse_outcome element_parser::parse(std::size_t& position, xml_element& out,
                                    bool declaration_allowed) {
  return parse_at_depth(position, out, declaration_allowed, 0);
}

// Blanks after "</" are skipped, the name runs to a blank or '>', and anything between the name
// and the next '>' is ignored, so "</ a x>" gives "a". The input ending inside the name, or no '>'
// after it, gives false.
bool element_parser::read_end_tag(std::size_t position, std::string_view& name,
                                  std::size_t& after) const {
  const std::size_t start = skip_blanks(position + 2);
  std::size_t p = start;
  while (p < in_.size() && !is_blank(in_[p]) && in_[p] != '>') ++p;
  if (p >= in_.size()) return false;
  name = in_.substr(start, p - start);
  const std::size_t close = in_.find('>', p);
  if (close == std::string_view::npos) return false;
  after = close + 1;
  return true;
}

void element_parser::refuse_stray_end_tag(std::size_t position) {
  std::string_view closing;
  std::size_t after = 0;
  if (!read_end_tag(position, closing, after)) closing = {};
  fail(xml_error_mismatched_end_tag, position, format_message(mismatched_message, {"", closing}));
}

parse_outcome element_parser::parse_at_depth(std::size_t& position, xml_element& out,
                                             bool declaration_allowed, std::size_t depth) {
  was_declaration_ = false;
  std::size_t open = in_.find('<', position);
  // Complete comments before the next '<' are skipped; an unterminated comment stops the loop, and
  // the check below then treats the rest as end of input.
  while (open != std::string_view::npos && at(open, comment_open)) {
    const std::size_t close = in_.find(comment_close, open + comment_open.size());
    if (close == std::string_view::npos) break;
    open = in_.find('<', close + comment_close.size());
  }
  if (open == std::string_view::npos || at(open, comment_open)) {
    position = in_.size();
    return parse_outcome::end_of_input;
  }
  // The end tag is not consumed: position stays on its '<' so the caller can read and match it.
  if (at(open, "</")) {
    position = open;
    return parse_outcome::end_tag;
  }

  std::size_t p = open + 1;
  // Without permission '?' opens no declaration, so "<?xml" reads as an element whose name begins
  // with '?'.
  const bool declaration = declaration_allowed && at(p, "?");
  if (declaration) ++p;
  const std::size_t name_start = p;
  while (p < in_.size() && !ends_element_name(in_[p])) ++p;
  out.name = std::string(in_.substr(name_start, p - name_start));
  // The name is read first so the message can name the element; a top-level element has depth 0,
  // so the element at depth 256 is refused.
  if (depth >= xml_max_depth) {
    return fail(xml_error_too_deep, open, format_message(too_deep_message, {out.name}));
  }

  if (!parse_attributes(p, out, declaration)) return parse_outcome::failed;
  if (p >= in_.size()) return fail(xml_error_not_closed, p, std::string(not_closed_message));
  // Here in_[p] is '/' or, in a declaration, '?'; the '>' must follow at once, so "<a/ >" fails as
  // not closed.
  if (in_[p] != '>') {  // "/>", or "?>" closing a declaration
    if (!at(p + 1, ">")) return fail(xml_error_not_closed, p, std::string(not_closed_message));
    position = p + 2;
    was_declaration_ = declaration;
    return parse_outcome::element;
  }

  ++p;
  const std::size_t text_end = in_.find('<', p);
  if (text_end == std::string_view::npos) {
    return fail(xml_error_missing_end_tag, p,
                format_message(text_not_closed_message, {out.name, out.name}));
  }
  out.text = value_of(in_.substr(p, text_end - p));
  p = text_end;
  // position is written back only when the element and its content succeed, so on failure the
  // caller's position stays where it was.
  const parse_outcome content = parse_content(p, out, depth);
  if (content != parse_outcome::element) return content;
  position = p;
  was_declaration_ = declaration;
  return parse_outcome::element;
}

bool element_parser::parse_attributes(std::size_t& p, xml_element& out, bool declaration) {
  for (;;) {
    p = skip_blanks(p);
    if (p >= in_.size() || ends_attribute_list(in_[p], declaration)) return true;
    const std::size_t name_start = p;
    while (p < in_.size() && !ends_attribute_name(in_[p], declaration)) ++p;
    if (p >= in_.size()) {
      fail(xml_error_attribute, name_start, format_message(attribute_message, {out.name}));
      return false;
    }
    xml_attribute attribute{std::string(in_.substr(name_start, p - name_start)), {}};
    p = skip_blanks(p);
    // A name without '=' keeps an empty value: "<a b>" gives attribute b with value "".
    if (p < in_.size() && in_[p] == '=') {
      p = skip_blanks(p + 1);
      std::string_view raw;
      if (p < in_.size() && (in_[p] == '"' || in_[p] == '\'')) {
        const std::size_t close = in_.find(in_[p], p + 1);
        if (close == std::string_view::npos) {
          fail(xml_error_attribute, p, format_message(attribute_message, {out.name}));
          return false;
        }
        raw = in_.substr(p + 1, close - p - 1);
        p = close + 1;
      } else {
        // An unquoted value stops only at a blank or '>', so "<a b=1/>" reads the value "1/" and
        // the tag then opens content instead of closing itself.
        const std::size_t start = p;
        while (p < in_.size() && !is_blank(in_[p]) && in_[p] != '>') ++p;
        raw = in_.substr(start, p - start);
      }
      attribute.value = value_of(raw);
    }
    out.attributes.push_back(std::move(attribute));
  }
}

// Loops over text, comments and children until an end tag arrives. That tag must match this
// element's name byte for byte, or the element fails as mismatched.
parse_outcome element_parser::parse_content(std::size_t& p, xml_element& out, std::size_t depth) {
  const auto not_closed = [&](std::size_t where) {
    return fail(xml_error_missing_end_tag, where,
                format_message(content_not_closed_message, {out.name}));
  };
  for (;;) {
    // Text between children counts only while the element has none yet.
    if (out.text.empty() && p < in_.size() && in_[p] != '<') {
      const std::size_t text_end = in_.find('<', p);
      if (text_end == std::string_view::npos) return not_closed(p);
      // For example, "<a>x<b/>y</a>" keeps the text "x" and drops "y", while "<a><b/>y</a>" takes
      // "y" because the text was still empty.
      out.text = value_of(in_.substr(p, text_end - p));
      p = text_end;
    }
    if (at(p, comment_open)) {
      const std::size_t close = in_.find(comment_close, p + comment_open.size());
      if (close == std::string_view::npos) return not_closed(p);
      p = close + comment_close.size();
      continue;
    }
    xml_element child;
    const std::size_t child_start = p;
    switch (parse_at_depth(p, child, false, depth + 1)) {
      case parse_outcome::failed:
        return parse_outcome::failed;
      case parse_outcome::end_of_input:
        return not_closed(child_start);
      case parse_outcome::element:
        // A child with an empty name, such as "< />", is consumed but not kept.
        if (!child.name.empty()) out.children.push_back(std::move(child));
        continue;
      case parse_outcome::end_tag:
        break;
    }
    std::string_view closing;
    std::size_t after = 0;
    if (!read_end_tag(p, closing, after)) return not_closed(p);
    // Case matters here, unlike is_named, so "<A></a>" is a mismatch.
    if (closing != out.name) {
      return fail(xml_error_mismatched_end_tag, p,
                  format_message(mismatched_message, {out.name, closing}));
    }
    p = after;
    return parse_outcome::element;
  }
}

}  // namespace kelm::mbopc
