/*
 * Builds indented XML in out_ while keeping a stack of open elements. begin_element closes the
 * parent's start tag if needed and opens a new one, add_attribute and add_text write into the
 * innermost element while its state allows, and end_element pops that element and writes "/>" or
 * an end tag. Names, values and texts pass through xml_from_utf8 for encoding_, which sets lossy_.
 * finish closes what is still open and moves out_ out.
 */
#include "mbopc/xml/writer.h"

#include <string>

#include "mbopc/xml/markup_text.h"

namespace kelm::mbopc {
namespace {

constexpr std::string_view indent_unit = "    ";

}  // namespace

xml_writer::xml_writer(xml_encoding encoding) : encoding_(encoding) {
  const std::string_view name = xml_encoding_name(encoding);
  // An encoding with no name gets a declaration carrying only the version, which the reader
  // reports as none.
  if (name.empty()) {
    out_ += "<?xml version=\"1.0\" ?>\n";
  } else {
    out_ += "<?xml version=\"1.0\" encoding=\"";
    out_ += name;
    out_ += "\"?>\n";
  }
}

void xml_writer::put_converted(std::string_view utf8) {
  out_ += xml_from_utf8(utf8, encoding_, &lossy_);
}

void xml_writer::put_indent(std::size_t depth) {
  for (std::size_t i = 0; i < depth; ++i) out_ += indent_unit;
}

void xml_writer::begin_element(std::string_view name) {
  if (!open_.empty()) {
    open_element& parent = open_.back();
    if (!parent.start_tag_closed) {
      out_ += '>';
      parent.start_tag_closed = true;
      parent.line_open = true;
    }
    // A parent whose line still holds its start tag or text gets a line feed, so each child starts
    // on its own line. For later siblings line_open is already false, because the previous child's
    // end_element wrote the '\n'.
    if (parent.line_open) {
      out_ += '\n';
      parent.line_open = false;
    }
    // The child count is what later blocks text and makes end_element indent the end tag.
    ++parent.children;
  }
  // Indents by the number of open ancestors, before the new element is pushed.
  put_indent(open_.size());
  out_ += '<';
  put_converted(name);
  // The name is kept in UTF-8 and converted again when the end tag is written.
  open_.push_back({std::string(name)});
}

void xml_writer::add_attribute(std::string_view name, std::string_view text) {
  // Once text or a child has closed the start tag, no attribute can be placed in it.
  if (open_.empty() || open_.back().start_tag_closed) return;
  out_ += ' ';
  put_converted(name);
  out_ += "=\"";
  put_converted(escape_markup(text));
  out_ += '"';
}

void xml_writer::add_attribute(std::string_view name, int value) {
  add_attribute(name, std::to_string(value));
}

void xml_writer::add_text(std::string_view text) {
  if (open_.empty()) return;
  open_element& element = open_.back();
  // Only the first non-empty text given before any child is written.
  if (text.empty() || element.has_text || element.children > 0) return;
  if (!element.start_tag_closed) {
    out_ += '>';
    element.start_tag_closed = true;
  }
  put_converted(escape_markup(text));
  element.has_text = true;
  element.line_open = true;
}

void xml_writer::end_element() {
  if (open_.empty()) return;
  // Popping first makes open_.size() the depth of this element's own line, which the end-tag
  // indent needs.
  const open_element element = std::move(open_.back());
  open_.pop_back();
  // A start tag that is still open means the element has neither text nor children, so it closes
  // itself.
  if (!element.start_tag_closed) {
    out_ += "/>";
  } else {
    // Only elements with children put their end tag on its own indented line. Text-only elements
    // end on the line of their text.
    if (element.children > 0) put_indent(open_.size());
    out_ += "</";
    put_converted(element.name);
    out_ += '>';
  }
  out_ += '\n';
}

std::string xml_writer::finish() {
  while (!open_.empty()) end_element();
  return std::move(out_);
}

}  // namespace kelm::mbopc
