#pragma once
// Device templates from XML: building a template from its "modbus_device"
// element, the two built-in templates of engineer mode, and reading every
// template file of a folder.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mbopc/model/device_templates.h"
#include "mbopc/model/modbus_device.h"
#include "mbopc/xml/element.h"

namespace kelm::mbopc {

// Appended to the descriptions of templates in engineer mode.
inline constexpr std::string_view external_template_mark = " (external)";
inline constexpr std::string_view builtin_template_mark = " (builtin)";

// The template an element describes; nullptr with `reason` when it or one
// of its children cannot be built.
std::unique_ptr<modbus_device> build_device_template(const xml_element& device, bool engineer_mode,
                                                     std::string& reason);

// DV105 and DV110, marked " (builtin)".
std::vector<std::unique_ptr<modbus_device>> builtin_device_templates();

// One template file looked at, and why it gave no template.
struct template_file_report {
  std::string path;
  std::string template_name;  // empty when none
  std::string skipped;        // empty when taken
};

// Reads "*.xml" files (not folders) of `folder` in name order, then in
// engineer mode adds the built-in templates.
device_templates load_device_templates(const std::string& folder, bool engineer_mode,
                                       std::vector<template_file_report>* reports = nullptr);

// The "devices" folder next to the program file.
std::string program_templates_folder();

}  // namespace kelm::mbopc
