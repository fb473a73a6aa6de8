/*
 * Implements the catalogue command: it loads a target folder's module catalogue, writing each
 * loader message to `err`, and prints the result either as indented text or as one JSON document.
 * runCatalogue is reached through runCfgCommand's command table, which has already checked that
 * exactly one word, the target folder, is left. loadTargetCatalogue is the loading step the header
 * declares; it succeeds only when the loader reports Loaded. The text form lists every module
 * first and then every parameter, and the JSON form puts the same two lists side by side under one
 * object.
 */
#include "cfgstudio/cli/catalogue_command.h"

#include <ostream>

#include "cfgstudio/cli/cfg_command.h"
#include "cfgstudio/cli/json_writer.h"
#include "cfgstudio/description/catalogue_loader.h"

namespace kelm::cfgstudio::cli {
namespace {

using namespace description;

// Written after the loader's own messages only when it returns Aborted, so the user sees why
// loading stopped without a catalogue.
constexpr const char* kAborted =
    "loading stopped: a SubModul/Param/Sysvar line lacks a part it needs";

// Optional parts such as the quoted Russian name or the channel address are left out when empty
// instead of printed blank; a channel with address "X" and offset 4 prints "address X+4".
void textModule(std::ostream& out, const ModuleDescription& m) {
  out << "module " << m.id << " " << m.name;
  if (!m.russianName.empty()) out << " \"" << m.russianName << "\"";
  out << " [" << m.sectionName << "]\n";
  for (const auto& c : m.channels) {
    out << "  channel " << c.index << " " << c.name << " section " << c.section;
    if (!c.address.empty()) out << " address " << c.address << "+" << c.addressOffset;
    out << "\n";
  }
  for (const auto& s : m.submodules) {
    // The kind is cast to its number, so the text shows the raw enum value, not a name.
    out << "  submodule " << s.index << " kind " << static_cast<int>(s.kind) << " " << s.name
        << " class " << s.className << " section " << s.section << "\n";
  }
  for (const auto& r : m.parameters) {
    out << "  param " << r.index << " " << r.name << " -> " << r.section;
    if (!r.russianName.empty()) out << " \"" << r.russianName << "\"";
    if (!r.defaultValue.empty()) out << " default " << r.defaultValue;
    // Access true prints RW and false prints RO; " hidden" is added only for references that are
    // not visible.
    out << (r.access ? " RW" : " RO") << (r.visible ? "" : " hidden") << "\n";
  }
}

// Type, limits and default are always printed, even when empty; only the Russian comment is
// optional. A non-simple parameter is marked symbolic and its symbols follow, one per line.
void textParameter(std::ostream& out, const ParameterDescription& p) {
  out << "parameter " << p.id << " " << p.sectionName << " type " << p.type << " min " << p.min
      << " max " << p.max << " default " << p.defaultValue << (p.simple ? " simple" : " symbolic")
      << (p.writable ? "" : " read-only");
  if (!p.russianComment.empty()) out << " \"" << p.russianComment << "\"";
  out << "\n";
  for (const auto& s : p.symbols) {
    out << "  symbol " << s.index << " " << s.name;
    if (!s.russianName.empty()) out << " \"" << s.russianName << "\"";
    out << " = " << s.value << "\n";
  }
}

// Every beginObject or beginArray is matched by an end call in reverse order, so a new field must
// go between an item's beginObject and its endObject. Unlike the text form, empty strings are
// written as fields too.
void jsonCatalogue(std::ostream& out, const ModuleCatalogue& c) {
  JsonWriter j(out);
  j.beginObject().beginArray("modules");
  for (const auto& m : c.modules) {
    j.beginObject()
        .field("id", m.id)
        .field("section", m.sectionName)
        .field("name", m.name)
        .field("russianName", m.russianName)
        .field("russianComment", m.russianComment)
        .strings("classes", m.classes);
    j.beginArray("channels");
    for (const auto& ch : m.channels) {
      j.beginObject()
          .field("index", ch.index)
          .field("section", ch.section)
          .field("name", ch.name)
          .field("comment", ch.comment)
          .field("offset", ch.offset)
          .field("address", ch.address)
          .field("addressOffset", ch.addressOffset)
          .endObject();
    }
    // Closes the channels array and opens submodules inside the same module object.
    j.endArray().beginArray("submodules");
    for (const auto& s : m.submodules) {
      j.beginObject()
          .field("index", s.index)
          .field("kind", static_cast<int>(s.kind))
          .field("section", s.section)
          .field("name", s.name)
          .field("class", s.className)
          .field("default", s.defaultValue)
          .endObject();
    }
    j.endArray().beginArray("parameters");
    for (const auto& r : m.parameters) {
      j.beginObject()
          .field("index", r.index)
          .field("name", r.name)
          .field("russianName", r.russianName)
          .field("section", r.section)
          .field("default", r.defaultValue)
          .field("access", r.access)
          .field("visible", r.visible)
          .endObject();
    }
    // Closes the module's parameters array, then the module object itself.
    j.endArray().endObject();
  }
  // Closes modules and opens the top-level parameters array as its sibling.
  j.endArray().beginArray("parameters");
  for (const auto& p : c.parameters) {
    j.beginObject()
        .field("id", p.id)
        .field("section", p.sectionName)
        .field("type", p.type)
        .field("simple", p.simple)
        .field("min", p.min)
        .field("max", p.max)
        .field("default", p.defaultValue)
        .field("writable", p.writable)
        .field("visible", p.visible)
        .field("russianComment", p.russianComment);
    j.beginArray("symbols");
    for (const auto& s : p.symbols) {
      j.beginObject()
          .field("index", s.index)
          .field("name", s.name)
          .field("russianName", s.russianName)
          .field("value", s.value)
          .endObject();
    }
    j.endArray().endObject();
  }
  j.endArray().endObject();
}

}  // namespace

bool loadTargetCatalogue(const std::filesystem::path& target, ModuleCatalogue& catalogue,
                         std::ostream& err) {
  // Each message goes to `err` on its own line as it arrives, so warnings also appear when the
  // load succeeds.
  const LoadResult result =
      loadCatalogue(target, catalogue, [&](std::string_view m) { err << m << "\n"; });
  if (result == LoadResult::Aborted) err << kAborted << "\n";
  // Any other result, Aborted included, counts as a failure.
  return result == LoadResult::Loaded;
}

int runCatalogue(const CommandLine& line, std::ostream& out, std::ostream& err) {
  ModuleCatalogue catalogue;
  // Exit code 1 marks a bad description, as opposed to the 2 that runCfgCommand returns for usage
  // errors.
  if (!loadTargetCatalogue(line.words[0], catalogue, err)) return 1;
  if (line.json) {
    jsonCatalogue(out, catalogue);
    return 0;
  }
  for (const auto& m : catalogue.modules) textModule(out, m);
  for (const auto& p : catalogue.parameters) textParameter(out, p);
  return 0;
}

}  // namespace kelm::cfgstudio::cli
