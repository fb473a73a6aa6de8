// Any bytes as a device template file: reading never fails unsafely, and a
// template that builds keeps the rules every template obeys. Exported as XML
// and read back as a template, it builds the same tree again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mbopc/model/data_type.h"
#include "mbopc/model/modbus_variable.h"
#include "mbopc/store/device_template_files.h"
#include "mbopc/xml/document.h"
#include "mbopc/xml/template_file.h"

namespace {

using namespace kelm::mbopc;

void check_node(const config_node& node) {
  if (!valid_template_name(node.name())) std::abort();
  if (const auto* v = dynamic_cast<const modbus_variable*>(&node)) {
    if (v->protection != protect_template_child) std::abort();
    if (v->dtype < 1 || v->dtype > 8) std::abort();
    if (v->read_func != -1 && (v->read_func < 1 || v->read_func > 4)) std::abort();
    if (v->write_func != -1 && v->write_func != 5 && v->write_func != 6 && v->write_func != 16) {
      std::abort();
    }
  }
  for (const auto& child : node.children()) {
    if (child->parent() != &node) std::abort();
    check_node(*child);
  }
}

bool same_shape(const config_node& a, const config_node& b) {
  if (a.name() != b.name() || a.type_name() != b.type_name() ||
      a.children().size() != b.children().size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.children().size(); ++i) {
    if (!same_shape(*a.children()[i], *b.children()[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const template_file file = read_template_file(input);
  if (file.status != template_file_status::found) return 0;
  for (const bool engineer : {false, true}) {
    std::string reason;
    const auto device = build_device_template(file.device, engineer, reason);
    if (!device) {
      if (reason.empty()) std::abort();
      continue;
    }
    check_node(*device);
    // The element written and read again is the same template.
    xml_document document;
    document.encoding = xml_encoding::utf8;
    document.elements.push_back(file.device);
    const template_file again = read_template_file(write_xml_document(document));
    if (again.status != template_file_status::found) std::abort();
    std::string again_reason;
    const auto rebuilt = build_device_template(again.device, engineer, again_reason);
    if (!rebuilt || !same_shape(*device, *rebuilt)) std::abort();
  }
  return 0;
}
