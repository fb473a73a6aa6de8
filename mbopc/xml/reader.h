#pragma once
// Reads XML documents the lenient way device templates have always been
// read: elements, attributes and text, the five predefined entities, and the
// first structural error with its code, position and message. No schema,
// no DTD, no numeric character references.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mbopc/xml/element.h"
#include "mbopc/xml/encoding.h"

namespace kelm::mbopc {

enum xml_error_code : int {
  xml_ok = 0,
  xml_error_not_closed = 1,       // a start tag that never reaches '>' or "/>"
  xml_error_missing_end_tag = 2,  // the input ends before the end tag
  xml_error_mismatched_end_tag = 3,
  xml_error_attribute = 4,  // an attribute name or quoted value never ends
  xml_error_too_deep = 5,   // deeper than xml_max_depth
};

// Elements nest at most this deep; deeper input is refused rather than
// exhausting the stack.
inline constexpr std::size_t xml_max_depth = 256;

struct xml_error {
  int code = xml_ok;
  std::size_t position = 0;  // byte offset in the input
  std::size_t line = 0;      // 1-based line of that byte
  std::string message;       // UTF-8

  explicit operator bool() const { return code != xml_ok; }
};

struct xml_parse_options {
  bool trim = true;             // trim attribute values and element text
  bool decode_entities = true;  // replace the five predefined references
};

// Reads the top-level elements of a document one at a time. A declaration
// ("<?xml ... ?>") is accepted only as the first element; its "encoding"
// selects how the bytes are converted to UTF-8 and it is not returned as an
// element. The input must outlive the reader.
class xml_reader {
 public:
  explicit xml_reader(std::string_view document, xml_parse_options options = {});

  // The next top-level element, or nothing at the end of the input or after
  // an error (see error()). Elements with an empty name are skipped.
  std::optional<xml_element> next();

  const xml_error& error() const { return error_; }
  xml_encoding declared_encoding() const { return declared_; }

 private:
  void fail_with_converted_message(xml_error raw);

  std::string_view document_;
  xml_parse_options options_;
  std::size_t position_ = 0;
  bool first_ = true;
  bool finished_ = false;
  xml_encoding declared_ = xml_encoding::none;
  xml_encoding effective_ = xml_encoding::none;
  xml_error error_;
};

}  // namespace kelm::mbopc
