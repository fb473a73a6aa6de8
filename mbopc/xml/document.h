#pragma once
// A whole XML file at once: its declared encoding and its top-level elements.
#include <string>
#include <string_view>
#include <vector>

#include "mbopc/xml/element.h"
#include "mbopc/xml/encoding.h"
#include "mbopc/xml/reader.h"
#include "mbopc/xml/writer.h"

namespace kelm::mbopc {

struct xml_document {
  xml_encoding encoding = xml_encoding::none;  // as declared
  std::vector<xml_element> elements;

  bool operator==(const xml_document&) const = default;
};

// Reads every top-level element. On an error `out` is left as it was and the
// error is returned; otherwise the returned error is empty.
xml_error read_xml_document(std::string_view bytes, xml_document& out,
                            xml_parse_options options = {});

// The document's bytes in its encoding; *lossy is set when a character had no
// counterpart in it.
std::string write_xml_document(const xml_document& document, bool* lossy = nullptr);

// Writes one element with its attributes, text and children.
void write_xml_element(xml_writer& writer, const xml_element& element);

}  // namespace kelm::mbopc
