/*
 * Backs the show and set commands. Each loads the target's module catalogue, then reads the
 * configuration file into a ConfigFile through loadPrg. rowFor joins one record parameter to its
 * catalogue entries and pre-formats its name, value, default and limits; showText, showJson and
 * runSet all print from those rows. runSet finds a record through findRecord and a parameter by
 * row name or id, then edits that parameter in memory. It saves the whole file only after every
 * check has passed, so any earlier failure leaves the file on disk unchanged.
 */
#include <optional>
#include <ostream>

#include "cfgstudio/cli/catalogue_command.h"
#include "cfgstudio/cli/cfg_command.h"
#include "cfgstudio/cli/json_writer.h"
#include "cfgstudio/model/config_store.h"
#include "cfgstudio/model/value_text.h"

namespace kelm::cfgstudio::cli {
namespace {

using namespace description;
using namespace model;

// One parameter, ready for printing. The pointers are null when no catalogue entry matched, and
// the text fields other than name and value stay empty when there is no description. Both pointers
// point into the catalogue, so the catalogue must outlive the row.
struct Row {
  std::size_t position = 0;
  const ParameterDescription* description = nullptr;
  const ParameterReference* reference = nullptr;
  std::string name, value, defaultValue, min, max;
};

// Looks up the record's type id in the catalogue and returns null for a type the catalogue does
// not know.
const ModuleDescription* moduleOf(const ConfigRecord& r, const ModuleCatalogue& c) {
  const int at = c.findModule(static_cast<int>(r.typeId()));
  return at < 0 ? nullptr : &c.modules[static_cast<std::size_t>(at)];
}

// Uses russianName when it is set and the plain name otherwise; "?" marks a record whose module is
// unknown.
std::string recordName(const ConfigRecord& r, const ModuleCatalogue& c) {
  const ModuleDescription* m = moduleOf(r, c);
  if (m == nullptr) return "?";
  return m->russianName.empty() ? m->name : m->russianName;
}

Row rowFor(const ConfigRecord& r, std::size_t i, const ModuleCatalogue& c) {
  Row row;
  row.position = i;
  const ConfigParameter& p = r.parameters[i];
  const ModuleDescription* m = moduleOf(r, c);
  // The reference is matched by position, so parameter i of the record takes entry i of the
  // module's parameter list. The description below is matched by the parameter id instead.
  if (m != nullptr && i < m->parameters.size()) row.reference = &m->parameters[i];
  const int at = c.findParameter(static_cast<int>(p.id));
  if (at >= 0) row.description = &c.parameters[static_cast<std::size_t>(at)];
  // The display name falls through four sources in order; a parameter with id 2002 and neither
  // entry shows as "id 2002". runSet matches parameters against this same name, so changing the
  // order changes what set accepts.
  if (row.reference != nullptr && !row.reference->russianName.empty()) {
    row.name = row.reference->russianName;
  } else if (row.reference != nullptr && !row.reference->name.empty()) {
    row.name = row.reference->name;
  } else if (row.description != nullptr) {
    row.name = row.description->sectionName;
  } else {
    row.name = "id " + std::to_string(p.id);
  }
  // Without a description there is no default and there are no limits, and showText prints "(no
  // description)" for the row.
  if (row.description == nullptr) {
    row.value = formatValue(p);
    return row;
  }
  const ParameterDescription& d = *row.description;
  // Non-simple parameters are shown through their symbols; in the fixture, the mode parameter
  // prints as a symbol name rather than a number.
  row.value = d.simple ? formatValue(p) : formatSymbol(p, d);
  // formatDefault also gets the reference, which may be null.
  row.defaultValue = formatDefault(p, d, row.reference);
  row.min = d.min;
  row.max = d.max;
  return row;
}

// Reads and parses the whole file; on failure it writes one line to err and returns nothing.
std::optional<ConfigFile> loadPrg(const std::string& path, std::ostream& err) {
  const auto bytes = readWholeFile(path);
  if (!bytes) {
    std::string text(store_texts::kCannotRead);
    // Relies on kCannotRead containing "%s", which is replaced by the path.
    err << text.replace(text.find("%s"), 2, path) << "\n";
    return std::nullopt;
  }
  ReadResult result = readConfigFile(*bytes);
  if (!result.file) {
    err << describeReadError(result) << "\n";
    return std::nullopt;
  }
  return std::move(result.file);
}

void showText(std::ostream& out, const ConfigFile& f, const ModuleCatalogue& c) {
  for (std::size_t i = 0; i < f.records.size(); ++i) {
    const ConfigRecord& r = f.records[i];
    // Indents two spaces per nesting depth, and parameter lines add four more. A depth-1 record
    // prints as "  [1] ..." and its parameters start after six spaces.
    const std::string indent(static_cast<std::size_t>(r.depth) * 2, ' ');
    // The bracketed index is the record's position in the file, the same number set accepts.
    out << indent << "[" << i << "] " << recordName(r, c) << " (id " << r.typeId() << ")"
        << (r.enabled ? "" : " off") << "\n";
    for (std::size_t p = 0; p < r.parameters.size(); ++p) {
      const Row row = rowFor(r, p, c);
      out << indent << "    " << row.name << " = " << row.value;
      if (row.description != nullptr) {
        out << "  (default " << row.defaultValue << ", min " << row.min << ", max " << row.max
            << ")";
      } else {
        out << "  (no description)";
      }
      if (r.parameters[p].readOnly != 0) out << " read-only";
      out << "\n";
    }
  }
}

// Writes one object holding a records array. Each parameter carries its raw id and valueType next
// to the formatted strings; default, min and max are empty strings for undescribed parameters.
void showJson(std::ostream& out, const ConfigFile& f, const ModuleCatalogue& c) {
  JsonWriter j(out);
  j.beginObject().beginArray("records");
  for (std::size_t i = 0; i < f.records.size(); ++i) {
    const ConfigRecord& r = f.records[i];
    j.beginObject()
        .field("record", static_cast<int>(i))
        .field("parent", r.parent)
        .field("typeId", r.typeId())
        .field("name", recordName(r, c))
        .field("known", moduleOf(r, c) != nullptr)
        .field("enabled", r.enabled)
        .beginArray("parameters");
    for (std::size_t p = 0; p < r.parameters.size(); ++p) {
      const Row row = rowFor(r, p, c);
      // visible is true when the parameter has no reference.
      j.beginObject()
          .field("id", r.parameters[p].id)
          .field("name", row.name)
          .field("valueType", static_cast<int>(r.parameters[p].valueType))
          .field("value", row.value)
          .field("described", row.description != nullptr)
          .field("default", row.defaultValue)
          .field("min", row.min)
          .field("max", row.max)
          .field("readOnly", r.parameters[p].readOnly != 0)
          .field("visible", row.reference == nullptr || row.reference->visible)
          .endObject();
    }
    j.endArray().endObject();
  }
  j.endArray().endObject();
}

// Returns false for the empty string, so an empty word is never taken as a number.
bool allDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// An all-digit word is a record index. Any other word must equal the name or russianName of
// exactly one record's module; if two records share module AI4, then "AI4" fails and the message
// asks for the number. Records of unknown modules never match by name.
std::optional<std::size_t> findRecord(const ConfigFile& f, const ModuleCatalogue& c,
                                      const std::string& wanted, std::ostream& err) {
  // A module whose name is all digits can only be reached by its record number.
  if (allDigits(wanted)) {
    const auto index = std::stoull(wanted);
    if (index < f.records.size()) return static_cast<std::size_t>(index);
    err << "kelm-cfg set: there is no record " << wanted << "\n";
    return std::nullopt;
  }
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < f.records.size(); ++i) {
    const ModuleDescription* m = moduleOf(f.records[i], c);
    if (m == nullptr || (m->name != wanted && m->russianName != wanted)) continue;
    if (found) {
      err << "kelm-cfg set: several records are " << wanted << "; give the record number\n";
      return std::nullopt;
    }
    found = i;
  }
  if (!found) err << "kelm-cfg set: no record is " << wanted << "\n";
  return found;
}

}  // namespace

// Expects words[0] to be the configuration path and words[1] the target folder. The catalogue
// loads first, so a bad target fails before the file is read.
int runShow(const CommandLine& line, std::ostream& out, std::ostream& err) {
  ModuleCatalogue catalogue;
  if (!loadTargetCatalogue(line.words[1], catalogue, err)) return 1;
  const auto file = loadPrg(line.words[0], err);
  if (!file) return 1;
  if (line.json) {
    showJson(out, *file, catalogue);
  } else {
    showText(out, *file, catalogue);
  }
  return 0;
}

// Expects five words: configuration, target, record, parameter and value.
int runSet(const CommandLine& line, std::ostream& out, std::ostream& err) {
  const std::string& prg = line.words[0];
  ModuleCatalogue catalogue;
  if (!loadTargetCatalogue(line.words[1], catalogue, err)) return 1;
  auto file = loadPrg(prg, err);
  if (!file) return 1;
  const auto record = findRecord(*file, catalogue, line.words[2], err);
  if (!record) return 1;
  ConfigRecord& r = file->records[*record];
  const std::string& wanted = line.words[3];
  std::optional<std::size_t> position;
  // Takes the first parameter whose display name equals the word or, for an all-digit word, whose
  // id does. "2002" matches the parameter with id 2002, whatever its name.
  for (std::size_t i = 0; i < r.parameters.size() && !position; ++i) {
    const Row row = rowFor(r, i, catalogue);
    if (row.name == wanted || (allDigits(wanted) && std::to_string(r.parameters[i].id) == wanted)) {
      position = i;
    }
  }
  if (!position) {
    err << "kelm-cfg set: record " << *record << " has no parameter " << wanted << "\n";
    return 1;
  }
  ConfigParameter& p = r.parameters[*position];
  const Row row = rowFor(r, *position, catalogue);
  // Read-only parameters are refused before any change is made.
  if (p.readOnly != 0) {
    err << "kelm-cfg set: " << row.name << " is read-only\n";
    return 1;
  }
  const std::string& text = line.words[4];
  // Symbolic parameters, and described parameters of value type 0, go through the symbol table.
  // Everything else is parsed as text against the row's min and max, which are empty strings when
  // there is no description.
  const bool choice = row.description != nullptr && (!row.description->simple || p.valueType == 0);
  const bool applied =
      choice ? applyChoice(p, text, *row.description) : applyText(p, text, row.min, row.max);
  if (!applied) {
    err << value_texts::kBadValue << "\n";
    return 1;
  }
  // Runs after the change and before saving. In the tests, setting record 3's Enable removes that
  // record's off mark from later output.
  updateEnabledMark(r);
  // Nothing has been written before this point, so every earlier failure leaves the file as it
  // was.
  if (!saveConfiguration(*file, prg)) {
    err << store_texts::kSaveFailed << "\n";
    return 1;
  }
  // Rebuilt so that the reply shows the stored value, formatted the same way show prints it.
  const Row after = rowFor(r, *position, catalogue);
  if (line.json) {
    JsonWriter j(out);
    j.beginObject()
        .field("record", static_cast<int>(*record))
        .field("id", p.id)
        .field("name", after.name)
        .field("value", after.value)
        .endObject();
  } else {
    out << "[" << *record << "] " << after.name << " = " << after.value << "\n";
  }
  return 0;
}

}  // namespace kelm::cfgstudio::cli
