/*
 * Drives element_parser over the document, one top-level element per call to next(), and keeps
 * position_, first_, finished_ and the encodings between calls. A leading declaration sets
 * declared_. The effective encoding is fixed at the first element after it and is used to convert
 * each returned tree, and any error message, to UTF-8. A failure or a stray end tag ends reading
 * for good.
 */
#include "mbopc/xml/reader.h"

#include <algorithm>
#include <utility>

#include "mbopc/xml/element_parser.h"

namespace kelm::mbopc {
namespace {

void convert_to_utf8(xml_element& element, xml_encoding encoding) {
  element.name = xml_to_utf8(element.name, encoding);
  element.text = xml_to_utf8(element.text, encoding);
  for (auto& a : element.attributes) {
    a.name = xml_to_utf8(a.name, encoding);
    a.value = xml_to_utf8(a.value, encoding);
  }
  for (auto& child : element.children) convert_to_utf8(child, encoding);
}

}  // namespace

xml_reader::xml_reader(std::string_view document, xml_parse_options options)
    : document_(document), options_(options) {}

void xml_reader::fail_with_converted_message(xml_error raw) {
  finished_ = true;
  error_ = std::move(raw);
  const xml_encoding encoding =
      effective_ == xml_encoding::none ? xml_effective_encoding(declared_, document_) : effective_;
  error_.message = xml_to_utf8(error_.message, encoding);
  const auto before = document_.substr(0, std::min(error_.position, document_.size()));
  error_.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
}

std::optional<xml_element> xml_reader::next() {
  // The parser is recreated on each call; all progress between calls lives in position_.
  element_parser parser(document_, options_);
  while (!finished_) {
    xml_element element;
    const bool declaration_allowed = first_;
    first_ = false;
    switch (parser.parse(position_, element, declaration_allowed)) {
      case parse_outcome::end_of_input:
        finished_ = true;
        return std::nullopt;
      case parse_outcome::failed:
        fail_with_converted_message(parser.error());
        return std::nullopt;
      case parse_outcome::end_tag:
        parser.refuse_stray_end_tag(position_);
        fail_with_converted_message(parser.error());
        return std::nullopt;
      case parse_outcome::element:
        break;
    }
    if (parser.was_declaration()) {
      const std::string* name = element.find_attribute("encoding");
      declared_ = name ? xml_encoding_from_name(*name) : xml_encoding::none;
      continue;
    }
    if (effective_ == xml_encoding::none) {
      effective_ = xml_effective_encoding(declared_, document_);
    }
    if (element.name.empty()) continue;
    convert_to_utf8(element, effective_);
    return element;
  }
  return std::nullopt;
}

}  // namespace kelm::mbopc
