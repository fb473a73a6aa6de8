/*
 * Builds modbus_device templates as trees of config_node: from a parsed XML element, from two
 * tables in the code, or from every XML file in a folder. A template_builder walks the element's
 * children with two running counters, one for variables and one for groups from 0x8000, and each
 * child's identity is the template's with its second group replaced by that number. Children are
 * placed under their parent by template name and renamed when the name is refused. The folder
 * loader records, for each file, the template it gave or why it gave none.
 */
#include "mbopc/store/device_template_files.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "mbopc/modbus/vocabulary.h"
#include "mbopc/model/data_type.h"
#include "mbopc/model/modbus_variable.h"
#include "mbopc/model/node_factory.h"
#include "mbopc/store/file_replace.h"
#include "mbopc/xml/template_file.h"

namespace kelm::mbopc {
namespace {

std::string attribute(const xml_element& e, std::string_view name) {
  const std::string* v = e.find_attribute(name);
  return v ? *v : std::string();
}

bool equals_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Only ASCII letters are folded, so ".XML" matches ".xml" while other letters must
           // match exactly.
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A template variable's identity: the template's with its second group
// replaced by the variable's running number. A template without identity
// gives none, so that its variables are stored with their devices.
std::string variable_identity(const std::string& device_id, unsigned number) {
  if (is_zero_obj_id(device_id)) return kZeroObjId;
  char group[8];
  // Example: number 5 gives "0005" and the first group number gives "8000"; only the low 16 bits
  // are kept, written over the four characters from offset 9.
  std::snprintf(group, sizeof group, "%04X", number & 0xFFFFu);
  std::string id = device_id;
  id.replace(9, 4, group);
  return id;
}

// Groups are numbered apart from the variables, from 0x8000, so that the
// variables keep their numbers; with an identity a group is not stored with
// its device either and never comes back twice.
constexpr unsigned first_group_number = 0x8000;

// Gives `child` a unique name below `parent` (duplicates are renamed).
bool place(config_node& parent, std::unique_ptr<config_node> child, const std::string& name,
           std::string& reason) {
  // An invalid name fails the whole template; a valid one that set_template_name still refuses
  // leaves the child added and gives it a generated group or child name instead.
  if (!valid_template_name(name)) {
    reason = "invalid name \"" + name + "\"";
    return false;
  }
  config_node* added = parent.add_child(std::move(child));
  if (!added->set_template_name(name)) {
    added->set_name(added->is_group() ? parent.make_group_name() : parent.make_child_name());
  }
  return true;
}

// State of one template build: the device identity, the next variable and group numbers, and the
// reason of the first failure, which the caller copies out. Numbers advance in document order
// across groups, so a variable keeps its number only while the variables before it stay.
struct template_builder {
  std::string device_id;
  unsigned next_variable = 0;
  unsigned next_group = first_group_number;
  std::string reason;

  bool variable(const xml_element& e, config_node& parent) {
    auto v = std::make_unique<modbus_variable>();
    v->description = attribute(e, "description");
    v->protection = protect_template_child;
    v->obj_id = variable_identity(device_id, next_variable++);
    v->dtype = parse_xml_type_name(attribute(e, "type"));
    const std::string sign = attribute(e, "signed");
    // "signed" is on only for "true" in any case or "1"; byte order is 0 only for "intel" or
    // "little", so a missing attribute gives 1.
    v->sgn = equals_nocase(sign, "true") || sign == "1" ? 1 : 0;
    const std::string order = attribute(e, "byteorder");
    v->order = equals_nocase(order, "intel") || equals_nocase(order, "little") ? 0 : 1;
    const int read = parse_function_name(attribute(e, "read_function"));
    // Unknown or out-of-range functions become -1: reads keep only functions 1 to 4, writes only
    // 5, 6 and 16.
    v->read_func = read >= 1 && read <= 4 ? read : -1;
    const int write = parse_function_name(attribute(e, "write_function"));
    v->write_func = write == 5 || write == 6 || write == 16 ? write : -1;
    v->read_offset = parse_integer_literal(attribute(e, "read_offset"));
    v->write_offset = parse_integer_literal(attribute(e, "write_offset"));
    v->datalength = parse_integer_literal(attribute(e, "length"));
    return place(parent, std::move(v), attribute(e, "name"), reason);
  }

  bool group(const xml_element& e, config_node& device) {
    auto g = make_node("modbusVarGroup");
    g->description = attribute(e, "description");
    g->protection = protect_template_child;
    g->obj_id = variable_identity(device_id, next_group++);
    // The reference is taken before the move empties g, so the variables below can still reach the
    // group once the device holds it.
    config_node& placed = *g;
    if (!place(device, std::move(g), attribute(e, "name"), reason)) return false;
    // Only "variable" children are built inside a group; nested groups and other elements are
    // ignored, as are top-level elements that are neither.
    for (const xml_element& child : e.children) {
      if (child.is_named("variable") && !variable(child, placed)) return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<modbus_device> build_device_template(const xml_element& device, bool engineer_mode,
                                                     std::string& reason) {
  auto t = std::make_unique<modbus_device>();
  const std::string name = attribute(device, "name");
  if (!t->set_template_name(name)) {
    reason = "invalid device name \"" + name + "\"";
    return nullptr;
  }
  t->description = attribute(device, "description");
  if (engineer_mode) t->description += external_template_mark;
  t->obj_id = normalized_obj_id(attribute(device, "guid")).value_or(kZeroObjId);
  t->delay = parse_integer_literal(attribute(device, "iodelay"));
  t->retries = 3;
  // One builder per template, so numbering restarts at 0 and at 0x8000 for each device.
  template_builder builder{t->obj_id, 0, first_group_number, {}};
  for (const xml_element& child : device.children) {
    const bool built = child.is_named("group")      ? builder.group(child, *t)
                       : child.is_named("variable") ? builder.variable(child, *t)
                                                    : true;
    // The first child that fails stops the build and discards everything built so far, passing the
    // builder's reason to the caller.
    if (!built) {
      reason = builder.reason;
      return nullptr;
    }
  }
  return t;
}

namespace {

struct builtin_variable {
  const char* name;
  const char* description;
  int sgn;
  int dtype;
  int offset;  // within the channel's block
};

std::unique_ptr<modbus_device> builtin_device(const char* name, const char* id) {
  auto t = std::make_unique<modbus_device>();
  t->set_name(name);
  t->description = std::string(name) + std::string(builtin_template_mark);
  t->obj_id = id;
  t->delay = 0;
  t->retries = 3;
  return t;
}

config_node& builtin_group(modbus_device& device, unsigned& group_number, const std::string& name,
                           const std::string& description) {
  config_node* g = device.add_child(make_node("modbusVarGroup"));
  g->obj_id = variable_identity(device.obj_id, group_number++);
  g->set_name(name);
  g->description = description;
  g->protection = protect_template_child;
  return *g;
}

void builtin_var(config_node& group, const std::string& id, unsigned& number, const char* name,
                 const char* description, int dtype, int sgn, int read_func, int write_func,
                 int offset) {
  auto v = std::make_unique<modbus_variable>();
  v->description = description;
  v->protection = protect_template_child;
  v->obj_id = variable_identity(id, number++);
  v->dtype = dtype;
  v->sgn = sgn;
  // Built-in variables use byte order 1 and write at their read offset; those without a write
  // function get write offset 0.
  v->order = 1;
  v->read_func = read_func;
  v->write_func = write_func;
  v->read_offset = offset;
  v->write_offset = write_func > 0 ? offset : 0;
  config_node* added = group.add_child(std::move(v));
  added->set_template_name(name);
}

std::string channel_description(int k) {
  return "оперативные параметры " + std::to_string(k) + "-го канала";
}

}  // namespace

std::vector<std::unique_ptr<modbus_device>> builtin_device_templates() {
  std::vector<std::unique_ptr<modbus_device>> out;

  auto dv105 = builtin_device("DV105", "D2F06B18-3E9C-4A75-B0C4-1E8F5A2D7C69");
  unsigned number = 0;
  unsigned group_number = first_group_number;
  constexpr builtin_variable dv105_channel[] = {
      {"dot", "положение десятичной точки", 0, type_short, 0},
      {"tint", "значения температуры int", 1, type_short, 1},
      {"stat", "статус", 0, type_short, 2},
      {"time", "циклическое время из измерителя", 0, type_short, 3},
      {"temp", "значение температуры float", 1, type_float, 4},
  };
  // Eight channels of six registers each, read with function 4 and not writable; channel 3's
  // "temp" sits at 6 * 2 + 4 = 16. Variables are numbered 0 to 39 across channels, groups 0x8000
  // to 0x8007.
  for (int k = 1; k <= 8; ++k) {
    config_node& g =
        builtin_group(*dv105, group_number, "channel" + std::to_string(k), channel_description(k));
    for (const builtin_variable& v : dv105_channel) {
      builtin_var(g, dv105->obj_id, number, v.name, v.description, v.dtype, v.sgn, 4, -1,
                  6 * (k - 1) + v.offset);
    }
  }
  out.push_back(std::move(dv105));

  auto dv110 = builtin_device("DV110", "E85A2C07-9B1F-4D36-A4E2-6C7B0F3D1A58");
  number = 0;
  group_number = first_group_number;
  config_node& general = builtin_group(*dv110, group_number, "General", "общие параметры");
  builtin_var(general, dv110->obj_id, number, "timeout", "Максимальный сетевой тайм-аут",
              type_short, 0, 3, 16, 48);
  constexpr builtin_variable dv110_channel[] = {
      {"r.oe", "выходное значение канала", 0, type_short, 0},
      {"fail", "аварийное значение выхода канала", 0, type_short, 16},
      {"THPD", "период ШИМ", 0, type_short, 32},
  };
  // Registers are laid out by parameter, not by channel, so channel k's three values sit at k - 1,
  // 16 + k - 1 and 32 + k - 1; channel 16's "THPD" is at 47, just below "timeout" at 48. All are
  // read with function 3 and written with 16.
  for (int k = 1; k <= 16; ++k) {
    config_node& g =
        builtin_group(*dv110, group_number, "channel" + std::to_string(k), channel_description(k));
    for (const builtin_variable& v : dv110_channel) {
      builtin_var(g, dv110->obj_id, number, v.name, v.description, v.dtype, v.sgn, 3, 16,
                  v.offset + (k - 1));
    }
  }
  out.push_back(std::move(dv110));
  return out;
}

device_templates load_device_templates(const std::string& folder, bool engineer_mode,
                                       std::vector<template_file_report>* reports) {
  namespace fs = std::filesystem;
  device_templates templates;
  std::vector<fs::path> files;
  std::error_code ec;
  // A folder that cannot be opened or read just gives fewer files or none; ec stops the loop at
  // the first failure.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (equals_nocase(p.extension().string(), ".xml") && it->is_regular_file(ec)) {
      files.push_back(p);
    }
  }
  // Sorting by path makes the load order the same on every run.
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) {
    template_file_report report{p.string(), {}, {}};
    std::string bytes;
    std::string reason;
    if (!read_whole_file(p.string(), bytes, reason, std::size_t{64} << 20)) {
      report.skipped = reason;
    } else {
      const template_file file = read_template_file(bytes);
      if (file.status == template_file_status::unreadable) {
        report.skipped = file.error.message;
      } else if (file.status == template_file_status::no_template) {
        report.skipped = "no modbus_device element";
      } else if (auto t = build_device_template(file.device, engineer_mode, reason)) {
        report.template_name = t->name();
        templates.add(std::move(t));
      } else {
        report.skipped = reason;
      }
    }
    // Every file found gets one report, taken or skipped.
    if (reports) reports->push_back(std::move(report));
  }
  if (engineer_mode) {
    for (auto& t : builtin_device_templates()) templates.add(std::move(t));
  }
  return templates;
}

std::string program_templates_folder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When /proc/self/exe cannot be read the current folder is used; if that fails too, the empty
  // path leaves a relative "devices".
  const std::filesystem::path folder = ec ? std::filesystem::current_path(ec) : self.parent_path();
  return (folder / "devices").string();
}

}  // namespace kelm::mbopc
