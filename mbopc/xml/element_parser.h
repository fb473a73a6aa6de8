#pragma once
// The tokenizer under xml_reader: parses one element with its attributes,
// text and children from raw bytes, without converting the encoding.
#include <cstddef>
#include <string_view>

#include "mbopc/xml/element.h"
#include "mbopc/xml/reader.h"

namespace kelm::mbopc {

enum class parse_outcome {
  element,       // an element was read; the position is after it
  end_tag,       // the position is at the '<' of an end tag
  end_of_input,  // no further '<' (comments included)
  failed,        // see the parser's error
};

class element_parser {
 public:
  element_parser(std::string_view input, xml_parse_options options)
      : in_(input), options_(options) {}

  // Parses the element at or after `position` into `out` and moves
  // `position`. With declaration_allowed, "<?" opens a declaration, which
  // ends at "?>"; was_declaration() then tells.
  parse_outcome parse(std::size_t& position, xml_element& out, bool declaration_allowed);

  bool was_declaration() const { return was_declaration_; }
  const xml_error& error() const { return error_; }

  // Reads the end tag at `position` (its '<'): the closing name and the
  // position after its '>'; false if nothing ends it.
  bool read_end_tag(std::size_t position, std::string_view& name, std::size_t& after) const;

  // Records the end tag at `position`, which closes no element, as a
  // mismatch with an unnamed element.
  void refuse_stray_end_tag(std::size_t position);

 private:
  parse_outcome parse_at_depth(std::size_t& position, xml_element& out, bool declaration_allowed,
                               std::size_t depth);
  bool parse_attributes(std::size_t& p, xml_element& out, bool declaration);
  parse_outcome parse_content(std::size_t& p, xml_element& out, std::size_t depth);
  std::string value_of(std::string_view raw) const;
  std::size_t skip_blanks(std::size_t p) const;
  bool at(std::size_t p, std::string_view text) const {
    return p <= in_.size() && in_.substr(p).starts_with(text);
  }
  parse_outcome fail(int code, std::size_t position, std::string message);

  std::string_view in_;
  xml_parse_options options_;
  bool was_declaration_ = false;
  xml_error error_;
};

}  // namespace kelm::mbopc
