#pragma once
// Device template files at the document level: which element of a file is
// the template. The first top-level element named "modbus_device" (without
// regard to case) is; elements before it are skipped and reading stops
// after it, so whatever follows cannot spoil it. A file that fails to parse
// before that point has no template.
#include <string_view>

#include "mbopc/xml/element.h"
#include "mbopc/xml/reader.h"

namespace kelm::mbopc {

inline constexpr std::string_view template_element_name = "modbus_device";

enum class template_file_status {
  found,        // `device` holds the template element
  no_template,  // the file parsed and has no such element (an empty file, too)
  unreadable,   // `error` says why
};

struct template_file {
  template_file_status status = template_file_status::no_template;
  xml_element device;
  xml_error error;
};

template_file read_template_file(std::string_view bytes);

}  // namespace kelm::mbopc
