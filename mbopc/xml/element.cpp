/*
 * Lookups on one element: attributes match by exact bytes and the first match wins, while element
 * names compare without regard to ASCII case.
 */
#include "mbopc/xml/element.h"

#include "mbopc/xml/markup_text.h"

namespace kelm::mbopc {

const std::string* xml_element::find_attribute(std::string_view attribute_name) const {
  for (const auto& a : attributes) {
    if (a.name == attribute_name) return &a.value;
  }
  return nullptr;
}

bool xml_element::is_named(std::string_view element_name) const {
  return equal_ignoring_case(name, element_name);
}

}  // namespace kelm::mbopc
