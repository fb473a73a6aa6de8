/*
 * Implements the kelm-mbconf commands behind runKelmMbconf, which parses argv into options and
 * dispatches to import_file, export_file, show or templates. Each command first loads the device
 * templates into a loaded_configuration. It then reads the tree from a file or from the registry,
 * with a load_context that allows every COM port. Import writes the registry only after the file
 * has loaded; export and show read the registry and fail with 1 when it holds nothing. Results go
 * to out; refusals and left-out parts go to err.
 */
#include "tools/kelm-mbconf/mbconf_command.h"

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cfgstudio/cli/json_writer.h"
#include "mbopc/modbus/com_ports.h"
#include "mbopc/model/modbus_variable.h"
#include "mbopc/store/device_template_files.h"
#include "mbopc/store/file_replace.h"
#include "mbopc/store/mbc_configuration.h"
#include "mbopc/store/registry_configuration.h"
#include "mbopc/store/xml_configuration.h"

namespace kelm::tools {
namespace {

using namespace kelm::mbopc;
using cfgstudio::cli::JsonWriter;

// Printed to out on --help, and to err with every usage error.
constexpr const char* kUsage = R"usage(Usage: kelm-mbconf COMMAND [OPTIONS]

Moves the Modbus OPC server's configuration between the registry
(HKCU\SOFTWARE\KELM\DAV-OzeDiz\configuration) and files, and shows it.

Commands:
  import FILE        replace the configuration in the registry with FILE:
                     a configuration file (.mbc) or an XML export (.xml,
                     its devices go onto one port, see --port); written in
                     one step; a refused file changes nothing
  export FILE        write the configuration in the registry to FILE, as a
                     configuration file (.mbc) or as XML (.xml); an existing
                     file is replaced only when the new one is complete
  show [--json]      the configuration tree with every property, and the
                     OPC item identifiers the server will publish
  templates [--json] the device templates found, and why any file was skipped

Options:
  --templates DIR    the device template folder (default: "devices" next to
                     the program)
  --engineer         as in engineer mode: the built-in templates, and
                     " (external)" after the descriptions of file templates
  --port COMn        the port for the devices of an XML import (COM1)
  --help             this text

Exit codes: 0 done, 1 failed (nothing changed), 2 bad usage.
)usage";

struct options {
  std::string command;
  std::string file;
  std::string templates_folder;
  std::string port = "COM1";
  bool json = false;
  bool engineer = false;
};

// Compares the tail of text with suffix, lowering only the ASCII capitals of text, so suffix must
// be given in lower case. For example, "again.MBC" matches ".mbc", and a text shorter than the
// suffix never matches.
bool ends_with_nocase(const std::string& text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = text[text.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// The configuration is data here: every COM port may be configured,
// whether this machine has it or not.
com_port_table& every_port() {
  // Built once, on the first call, with ports 1 through com_table_size; being static, it outlives
  // every load_context that points at it.
  static com_port_table table([] {
    std::set<int> all;
    for (int n = 1; n <= com_table_size; ++n) all.insert(n);
    return all;
  }());
  return table;
}

// Members are built in declaration order and destroyed in reverse, so root is always destroyed
// before templates.
struct loaded_configuration {
  device_templates templates;
  std::vector<template_file_report> reports;
  config_node root;  // after the templates it refers to
};

void load_templates(const options& o, loaded_configuration& c) {
  c.templates = load_device_templates(
      o.templates_folder.empty() ? program_templates_folder() : o.templates_folder, o.engineer,
      &c.reports);
}

// The context holds pointers into every_port() and into c, so it is usable only while c lives.
load_context context_for(const loaded_configuration& c) {
  load_context context;
  context.com_table = &every_port();
  context.templates = &c.templates;
  return context;
}

void print_problems(std::ostream& err, const std::vector<std::string>& problems) {
  for (const std::string& p : problems) err << "kelm-mbconf: left out: " << p << '\n';
}

// Prints the refusal message, with its detail in parentheses when there is one, and gives exit
// code 1.
int refuse(std::ostream& err, const std::string& file, const file_result& r) {
  err << "kelm-mbconf: " << file << ": " << r.message;
  if (!r.detail.empty()) err << " (" << r.detail << ')';
  err << '\n';
  return 1;
}

// A missing configuration is a failure, but parts the store left out are only reported and the
// load still succeeds.
bool load_registry(loaded_configuration& c, std::ostream& err) {
  registry_configuration store;
  if (!store.load(c.root, context_for(c))) {
    err << "kelm-mbconf: there is no configuration in the registry\n";
    return false;
  }
  print_problems(err, store.problems());
  return true;
}

// Adds up all descendants of node, not node itself: counts[0] for serial ports, counts[1] for
// Modbus devices and counts[2] for variables, by type name and is_variable().
void count_nodes(const config_node& node, int counts[3]) {
  for (const auto& child : node.children()) {
    if (child->type_name() == "serPort") ++counts[0];
    if (child->type_name() == "modbusDevice") ++counts[1];
    if (child->is_variable()) ++counts[2];
    count_nodes(*child, counts);
  }
}

// Templates are loaded first so that devices in the file can bind to them. The registry is written
// only after the file loaded without refusal, so a refused or unreadable file leaves the stored
// configuration as it was.
int import_file(const options& o, std::ostream& out, std::ostream& err) {
  loaded_configuration c;
  load_templates(o, c);
  // The extension alone chooses the reader; anything but .xml or .mbc, in any letter case, is a
  // usage error with code 2.
  const bool xml = ends_with_nocase(o.file, ".xml");
  if (!xml && !ends_with_nocase(o.file, ".mbc")) {
    err << "kelm-mbconf: " << o.file << ": not a .mbc or .xml file\n";
    return 2;
  }
  file_result r;
  if (xml) {
    std::string bytes;
    std::string reason;
    if (!read_whole_file(o.file, bytes, reason)) {
      err << "kelm-mbconf: " << o.file << ": " << reason << '\n';
      return 1;
    }
    // All devices of the XML go under o.port, which is COM1 unless --port was given.
    r = load_configuration_xml(c.root, bytes, context_for(c), o.port);
  } else {
    r = load_configuration_file(c.root, o.file, context_for(c));
  }
  if (!r.ok) return refuse(err, o.file, r);
  print_problems(err, r.problems);
  registry_configuration store;
  // Problems printed above do not stop the import; only a failed save gives 1 here.
  if (!store.save(c.root)) {
    err << "kelm-mbconf: the registry could not be written; it is unchanged\n";
    return 1;
  }
  int counts[3] = {0, 0, 0};
  count_nodes(c.root, counts);
  out << "imported " << counts[0] << " port(s), " << counts[1] << " device(s), " << counts[2]
      << " variable(s) from " << o.file << '\n';
  return 0;
}

// The extension is checked before the registry is read, so a bad file name gives 2 whatever is
// stored.
int export_file(const options& o, std::ostream& out, std::ostream& err) {
  const bool xml = ends_with_nocase(o.file, ".xml");
  if (!xml && !ends_with_nocase(o.file, ".mbc")) {
    err << "kelm-mbconf: " << o.file << ": not a .mbc or .xml file\n";
    return 2;
  }
  loaded_configuration c;
  load_templates(o, c);
  if (!load_registry(c, err)) return 1;
  const file_result r =
      xml ? export_configuration_xml(c.root, o.file) : save_configuration_file(c.root, o.file);
  if (!r.ok) return refuse(err, o.file, r);
  out << "exported to " << o.file << '\n';
  return 0;
}

// The node's stored values (type and name are shown apart).
memory_storage values_of(const config_node& node) {
  memory_storage values;
  node.save(values);
  // Removed because show_text and show_json print type and name from the node itself.
  values.erase("type");
  values.erase("name");
  return values;
}

// The item a variable becomes when the server starts, or "".
std::string item_of(const config_node& node) {
  // Only a modbus_variable that is prepared and has a non-zero access becomes an item, so show()
  // must call prepare_runtime() before asking.
  const auto* v = dynamic_cast<const modbus_variable*>(&node);
  return v && v->prepared() && v->access() != 0 ? v->path() : std::string();
}

// Prints one line per descendant, indented two spaces per level: name, type, the template mark,
// numeric and then text properties, the texts quoted as JSON strings, and the item if there is
// one. It then recurses into the children.
void show_text(const config_node& node, int depth, std::ostream& out) {
  for (const auto& child : node.children()) {
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << child->name() << " ("
        << child->type_name() << ")";
    if (from_template(*child)) out << " [template]";
    const memory_storage values = values_of(*child);
    for (const auto& [key, value] : values.numbers()) out << ' ' << key << '=' << value;
    for (const auto& [key, value] : values.texts()) {
      out << ' ' << key << '=' << JsonWriter::quote(value);
    }
    if (const std::string item = item_of(*child); !item.empty()) out << " item=" << item;
    out << '\n';
    show_text(*child, depth + 1, out);
  }
}

// Each child object carries its own nested "children" array, which is empty for a leaf, and "item"
// is null when item_of() gives "".
void show_json(const config_node& node, JsonWriter& json) {
  json.beginArray("children");
  for (const auto& child : node.children()) {
    json.beginObject();
    json.field("type", child->type_name());
    json.field("name", child->name());
    json.field("path", child->path());
    json.field("fromTemplate", from_template(*child));
    json.beginObject("properties");
    const memory_storage values = values_of(*child);
    for (const auto& [key, value] : values.numbers()) json.field(key, value);
    for (const auto& [key, value] : values.texts()) json.field(key, value);
    json.endObject();
    if (const std::string item = item_of(*child); !item.empty()) {
      json.field("item", item);
    } else {
      json.nullField("item");
    }
    show_json(*child, json);
    json.endObject();
  }
  json.endArray();
}

// Collects depth first, each parent before its children, in the order show_text prints them.
void collect_items(const config_node& node, std::vector<std::string>& items) {
  for (const auto& child : node.children()) {
    if (std::string item = item_of(*child); !item.empty()) items.push_back(std::move(item));
    collect_items(*child, items);
  }
}

int show(const options& o, std::ostream& out, std::ostream& err) {
  loaded_configuration c;
  load_templates(o, c);
  if (!load_registry(c, err)) return 1;
  // The same preparation the server makes decides which variables are
  // items.
  prepare_runtime(c.root);
  std::vector<std::string> items;
  collect_items(c.root, items);
  // Status/active is always listed, after every variable item.
  items.push_back("Status/active");
  if (o.json) {
    JsonWriter json(out);
    json.beginObject();
    show_json(c.root, json);
    json.strings("items", items);
    json.endObject();
    return 0;
  }
  show_text(c.root, 0, out);
  out << "OPC items (" << items.size() << "):\n";
  for (const std::string& item : items) out << "  " << item << '\n';
  return 0;
}

// Always returns 0. JSON lists both the templates and every file report; text lists the templates
// and then only the skipped files with their reasons.
int templates(const options& o, std::ostream& out) {
  loaded_configuration c;
  load_templates(o, c);
  if (o.json) {
    JsonWriter json(out);
    json.beginObject();
    json.beginArray("templates");
    for (const auto& t : c.templates.all()) {
      json.beginObject();
      json.field("name", t->name());
      json.field("description", t->description);
      json.field("objId", t->obj_id);
      json.field("nodes", static_cast<std::int64_t>(t->children().size()));
      json.endObject();
    }
    json.endArray();
    json.beginArray("files");
    for (const auto& r : c.reports) {
      json.beginObject();
      json.field("path", r.path);
      // Each file report has exactly one of "template" and "skipped" set, and the other is null.
      if (r.skipped.empty()) {
        json.field("template", r.template_name);
        json.nullField("skipped");
      } else {
        json.nullField("template");
        json.field("skipped", r.skipped);
      }
      json.endObject();
    }
    json.endArray();
    json.endObject();
    return 0;
  }
  for (const auto& t : c.templates.all()) {
    out << t->name() << "  " << t->obj_id << "  " << JsonWriter::quote(t->description) << '\n';
  }
  for (const auto& r : c.reports) {
    if (!r.skipped.empty()) out << "skipped " << r.path << ": " << r.skipped << '\n';
  }
  return 0;
}

}  // namespace

// Options may stand anywhere among the words and are read left to right, so an unknown option
// placed before --help still gives 2.
int runKelmMbconf(int argc, char** argv, std::ostream& out, std::ostream& err) {
  options o;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      out << kUsage;
      return 0;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--engineer") {
      o.engineer = true;
    } else if (a == "--templates" && has_value) {
      o.templates_folder = argv[++i];
    } else if (a == "--port" && has_value) {
      o.port = argv[++i];
    } else if (a.rfind("--", 0) == 0) {
      err << "kelm-mbconf: unknown option " << a << "\n" << kUsage;
      return 2;
    } else {
      words.push_back(a);
    }
  }
  if (words.empty()) {
    err << kUsage;
    return 2;
  }
  o.command = words[0];
  const bool takes_file = o.command == "import" || o.command == "export";
  // import and export need exactly one file, and every other word needs none. So "frobnicate"
  // passes here and is refused below, while "show extra" is refused here.
  if ((takes_file && words.size() != 2) || (!takes_file && words.size() != 1)) {
    err << "kelm-mbconf: wrong number of arguments for " << o.command << "\n" << kUsage;
    return 2;
  }
  if (takes_file) o.file = words[1];
  if (o.command == "import") return import_file(o, out, err);
  if (o.command == "export") return export_file(o, out, err);
  if (o.command == "show") return show(o, out, err);
  if (o.command == "templates") return templates(o, out);
  err << "kelm-mbconf: unknown command " << o.command << "\n" << kUsage;
  return 2;
}

}  // namespace kelm::tools
