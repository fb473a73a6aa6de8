/*
 * Returns at the first top-level element named modbus_device, ignoring case. A reader error marks
 * the file unreadable only when no such element came first.
 */
#include "mbopc/xml/template_file.h"

#include <utility>

namespace kelm::mbopc {

template_file read_template_file(std::string_view bytes) {
  template_file result;
  xml_reader reader(bytes);
  while (auto element = reader.next()) {
    if (element->is_named(template_element_name)) {
      result.status = template_file_status::found;
      result.device = std::move(*element);
      return result;
    }
  }
  if (reader.error()) {
    result.status = template_file_status::unreadable;
    result.error = reader.error();
  }
  return result;
}

}  // namespace kelm::mbopc
