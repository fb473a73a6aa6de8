/*
 * Converts the configuration's devices to XML and loads such XML back onto a single port.
 * `configuration_xml` walks root, ports and devices, turns each `modbus_device` into an element
 * holding its variables and groups, and writes one UTF-8 document; `export_configuration_xml`
 * passes that text to `replace_file`. `load_configuration_xml` parses the bytes and builds every
 * device through `build_device_template` without engineer rights. It then strips the template
 * marks from each device and rebinds any device whose identity names a known template. All refusal
 * checks, including the device count, the port name and COM availability, run before the root is
 * touched.
 */
#include "mbopc/store/xml_configuration.h"

#include <set>

#include "mbopc/modbus/com_ports.h"

#include "mbopc/modbus/vocabulary.h"
#include "mbopc/model/data_type.h"
#include "mbopc/model/device_templates.h"
#include "mbopc/model/modbus_device.h"
#include "mbopc/model/modbus_variable.h"
#include "mbopc/model/ser_port.h"
#include "mbopc/store/device_template_files.h"
#include "mbopc/xml/document.h"

namespace kelm::mbopc {
namespace {

// The order of the `put` calls fixes the exported attribute order. Any nonzero `sgn` writes
// "true", and `order` 0 writes "intel" while any other value writes "motorola". Protection is not
// written.
xml_element variable_element(const modbus_variable& v) {
  xml_element e;
  e.name = "variable";
  const auto put = [&](std::string_view name, std::string value) {
    e.attributes.push_back({std::string(name), std::move(value)});
  };
  put("name", v.name());
  put("description", v.description);
  put("type", std::string(xml_type_name(v.dtype)));
  put("signed", v.sgn != 0 ? "true" : "false");
  put("byteorder", v.order != 0 ? "motorola" : "intel");
  put("read_function", std::string(function_name(v.read_func)));
  put("read_offset", std::to_string(v.read_offset));
  put("write_function", std::string(function_name(v.write_func)));
  put("write_offset", std::to_string(v.write_offset));
  put("length", std::to_string(v.datalength));
  return e;
}

xml_element device_element(const modbus_device& device) {
  xml_element e;
  e.name = "modbus_device";
  e.attributes = {{"name", device.name()},
                  {"description", device.description},
                  {"iodelay", std::to_string(device.delay)}};
  // A "guid" attribute appears only for devices with a nonzero identity, so own devices are
  // exported without one.
  if (!is_zero_obj_id(device.obj_id)) e.attributes.push_back({"guid", device.obj_id});
  // Children that are neither variables nor groups are skipped. Inside a group only variables are
  // written, so nesting stops at one group level.
  for (const auto& child : device.children()) {
    if (const auto* v = dynamic_cast<const modbus_variable*>(child.get())) {
      e.children.push_back(variable_element(*v));
    } else if (child->is_group()) {
      xml_element g;
      g.name = "group";
      g.attributes = {{"name", child->name()}, {"description", child->description}};
      for (const auto& member : child->children()) {
        if (const auto* gv = dynamic_cast<const modbus_variable*>(member.get())) {
          g.children.push_back(variable_element(*gv));
        }
      }
      e.children.push_back(std::move(g));
    }
  }
  return e;
}

// A device read from an export is the user's own: its nodes lose the marks
// the template reader gives them.
void make_own(config_node& node) {
  node.protection = 0;
  node.obj_id = kZeroObjId;
  // The recursion reaches groups and their variables as well.
  for (const auto& child : node.children()) make_own(*child);
}

}  // namespace

std::string configuration_xml(const config_node& root) {
  xml_document document;
  document.encoding = xml_encoding::utf8;
  // Only `modbus_device` children of the root's children are written; any other node is skipped.
  for (const auto& port : root.children()) {
    for (const auto& child : port->children()) {
      if (const auto* device = dynamic_cast<const modbus_device*>(child.get())) {
        document.elements.push_back(device_element(*device));
      }
    }
  }
  return write_xml_document(document);
}

file_result export_configuration_xml(const config_node& root, const std::string& path,
                                     const write_call& write_some) {
  file_result result;
  std::string reason;
  // The whole document is built first and handed over in one call. On failure the result carries
  // the fixed message and a detail of the form "path: reason".
  if (!replace_file(path, configuration_xml(root), reason, write_some)) {
    result.ok = false;
    result.message = std::string(xml_save_message);
    result.detail = path + ": " + reason;
  }
  return result;
}

file_result load_configuration_xml(config_node& root, std::string_view bytes,
                                   const load_context& context, const std::string& port_name) {
  xml_document document;
  if (const xml_error error = read_xml_document(bytes, document)) {
    // The parser's line number goes into the detail so the refusal points at the bad spot.
    return format_refusal("line " + std::to_string(error.line) + ": " + error.message);
  }
  std::vector<std::unique_ptr<modbus_device>> devices;
  for (const xml_element& element : document.elements) {
    // Top-level elements with any other name are ignored.
    if (!element.is_named("modbus_device")) continue;
    std::string reason;
    // Built without engineer rights; any device that fails to build refuses the whole file.
    std::unique_ptr<modbus_device> device = build_device_template(element, false, reason);
    if (!device) return format_refusal(reason);
    // The template lookup and the saved identity both come before `make_own`, because `make_own`
    // clears `obj_id`.
    const modbus_device* bound =
        context.templates ? context.templates->find(device->obj_id) : nullptr;
    const std::string identity = device->obj_id;
    make_own(*device);
    // For a bound device all children are detached and the identity restored, and `apply_template`
    // supplies the template's nodes. A detached node is put back only if its name is still free,
    // so an export holding "power" and "extra" over a template that has "power" keeps only
    // "extra".
    if (bound) {
      // The template's nodes come from the template; what the export holds
      // besides them is the device's own.
      std::vector<std::unique_ptr<config_node>> own;
      while (!device->children().empty()) {
        own.push_back(device->remove_child(device->children().front().get()));
      }
      device->obj_id = identity;
      apply_template(*bound, *device);
      for (auto& node : own) {
        if (device->child_name_free(node->name())) device->add_child(std::move(node));
      }
    }
    devices.push_back(std::move(device));
  }

  // With more than 256 devices the file is refused before any port is created.
  if (devices.size() > 256) return format_refusal(std::string(kAddressSpaceFull));

  // Everything that could refuse the file is checked before the root
  // changes: the port's name, and that its COM number is there for it.
  memory_storage stored;
  // A minimal stored record, a type and a name, is reused for both the probe and the real port.
  stored.write_text("type", "serPort");
  stored.write_text("name", port_name);
  // The probe's table lists every number from 1 to `com_table_size`, so the probe only tests that
  // the name parses as a port ("LPT1" fails) and gives its number; presence is checked separately
  // below.
  std::set<int> all_numbers;
  for (int n = 1; n <= com_table_size; ++n) all_numbers.insert(n);
  com_port_table any_port(all_numbers);
  load_context check = context;
  check.com_table = &any_port;
  int number = 0;
  {
    ser_port probe;
    if (!probe.load(stored, check)) return format_refusal("no such port: " + port_name);
    number = probe.com_number();
  }
  com_port_table& table = context.com_table ? *context.com_table : com_ports();
  bool available = false;
  for (const com_entry& e : table.entries()) {
    // The number is available if its table entry is both present and free.
    if (e.number == number) available = e.present && e.free;
  }
  for (const auto& held : root.children()) {
    // A number already held by one of root's ports is also accepted, because that port is cleared
    // below. This is why COM1 can be reused while COM9 is refused.
    if (const auto* p = dynamic_cast<const ser_port*>(held.get()); p && p->com_number() == number) {
      available = true;
    }
  }
  if (!available) return format_refusal("port " + port_name + " is not available");

  // Clearing comes before adding, so the new port can take a COM number the old port held.
  root.clear_children();
  config_node* port = root.add_child(std::make_unique<ser_port>());
  port->load(stored, context);
  for (auto& d : devices) {
    // The name is tested before the device is added; a clashing name is replaced from the port's
    // child-name pattern.
    const bool taken = !port->child_name_free(d->name());
    auto* device = static_cast<modbus_device*>(port->add_child(std::move(d)));
    if (taken) device->set_name(port->make_child_name());
    // -1 places each device at the lowest free address, in file order.
    device->place_on_port(-1);
  }
  return {};
}

}  // namespace kelm::mbopc
