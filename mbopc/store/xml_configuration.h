#pragma once
// The configuration's devices as XML: every device of every port, in tree
// order, as one top-level "modbus_device" element with its variables and
// groups (ports are not written). Read back, the devices go onto one port.
#include <string>
#include <string_view>

#include "mbopc/model/node_factory.h"
#include "mbopc/store/mbc_configuration.h"

namespace kelm::mbopc {

// Shown, with the title "Ошибка", when the XML file cannot be saved.
inline constexpr std::string_view xml_save_message = "Ошибка сохранения конфигурации в xml-файл.";

// The UTF-8 document.
std::string configuration_xml(const config_node& root);
file_result export_configuration_xml(const config_node& root, const std::string& path,
                                     const write_call& write_some = {});

// Replaces the root's children with one port named `port_name` ("COM1")
// holding the file's devices, each at the lowest free address. A device
// whose "guid" names a known template is bound to it and takes the
// template's nodes; any other device keeps the file's nodes as its own.
// Refused (the root untouched) when the file does not parse, a device
// cannot be built, the port cannot be taken or the addresses run out.
file_result load_configuration_xml(config_node& root, std::string_view bytes,
                                   const load_context& context,
                                   const std::string& port_name = "COM1");

}  // namespace kelm::mbopc
