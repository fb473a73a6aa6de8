#pragma once
// Writes indented XML into memory: a declaration line naming the encoding,
// one element per line, four spaces per level, "/>" for elements with
// neither children nor text, and a line feed after every line. Attribute
// values and texts are escaped so that the reader gives back exactly what
// was written (values and texts are trimmed when read, so outer white space
// does not survive).
#include <string>
#include <string_view>
#include <vector>

#include "mbopc/xml/encoding.h"

namespace kelm::mbopc {

class xml_writer {
 public:
  // Starts the output with the declaration for `encoding`.
  explicit xml_writer(xml_encoding encoding);

  void begin_element(std::string_view name);
  // Attributes go into the innermost start tag and are ignored once it has
  // children or text.
  void add_attribute(std::string_view name, std::string_view text);
  void add_attribute(std::string_view name, int value);
  // Text of the innermost element, before its children; ignored once it has
  // children or text.
  void add_text(std::string_view text);
  void end_element();

  // Ends all open elements and hands over the bytes written.
  std::string finish();

  // Whether some character had no counterpart in the encoding and became '?'.
  bool lossy() const { return lossy_; }

 private:
  struct open_element {
    std::string name;
    bool start_tag_closed = false;
    bool line_open = false;  // the start tag line has no line feed yet
    bool has_text = false;
    int children = 0;
  };

  void put_converted(std::string_view utf8);
  void put_indent(std::size_t depth);

  std::string out_;
  xml_encoding encoding_;
  std::vector<open_element> open_;
  bool lossy_ = false;
};

}  // namespace kelm::mbopc
