/*
 * Moves a whole document between bytes and the xml_document tree. Reading drains an xml_reader
 * into the element list and keeps the declared encoding. Writing walks each element depth-first
 * into one xml_writer created for that encoding.
 */
#include "mbopc/xml/document.h"

#include <utility>

namespace kelm::mbopc {

xml_error read_xml_document(std::string_view bytes, xml_document& out, xml_parse_options options) {
  xml_reader reader(bytes, options);
  xml_document document;
  while (auto element = reader.next()) document.elements.push_back(std::move(*element));
  if (reader.error()) return reader.error();
  document.encoding = reader.declared_encoding();
  out = std::move(document);
  return {};
}

void write_xml_element(xml_writer& writer, const xml_element& element) {
  writer.begin_element(element.name);
  for (const auto& a : element.attributes) writer.add_attribute(a.name, a.value);
  writer.add_text(element.text);
  for (const auto& child : element.children) write_xml_element(writer, child);
  writer.end_element();
}

std::string write_xml_document(const xml_document& document, bool* lossy) {
  xml_writer writer(document.encoding);
  for (const auto& element : document.elements) write_xml_element(writer, element);
  std::string bytes = writer.finish();
  // This only ever sets *lossy to true and never clears it, so a caller can share one flag across
  // several writes.
  if (lossy && writer.lossy()) *lossy = true;
  return bytes;
}

}  // namespace kelm::mbopc
