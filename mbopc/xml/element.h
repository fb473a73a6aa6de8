#pragma once
// The tree an XML file reads into and writes from: elements with ordered
// attributes, trimmed text and owned children. All strings are UTF-8.
#include <string>
#include <string_view>
#include <vector>

namespace kelm::mbopc {

struct xml_attribute {
  std::string name;
  std::string value;

  bool operator==(const xml_attribute&) const = default;
};

struct xml_element {
  std::string name;
  std::string text;
  std::vector<xml_attribute> attributes;  // a name may repeat
  std::vector<xml_element> children;

  // Value of the first attribute with exactly this name, or nullptr.
  const std::string* find_attribute(std::string_view attribute_name) const;

  // Whether the element's name is this one without regard to ASCII case.
  bool is_named(std::string_view element_name) const;

  bool operator==(const xml_element&) const = default;
};

}  // namespace kelm::mbopc
