/*
 * Implements target. It reads a saved controller info answer, combines it with the type code given
 * on the command line, and reports which target folder chooseTarget picks from the local folder
 * and the registry. Both output forms list the candidates and the notes on folders passed over.
 * When nothing is chosen, the full report is still printed before the command returns 1.
 */
#include <filesystem>
#include <ostream>

#include "cfgstudio/cli/cfg_command.h"
#include "cfgstudio/cli/json_writer.h"
#include "cfgstudio/model/config_store.h"
#include "cfgstudio/targets/target_discovery.h"
#include "cfgstudio/targets/target_id.h"
#include "platform/text/codepage.h"

namespace kelm::cfgstudio::cli {
namespace {

using namespace targets;

// Base 0 accepts "0x" hex, leading-zero octal and decimal. The whole text must be consumed, so
// "12z" fails, and stoull's exceptions on non-numbers are caught here. "-1" parses to the largest
// unsigned value and then fails the 32-bit check.
bool parseTypeCode(const std::string& text, std::uint32_t& out) {
  try {
    std::size_t used = 0;
    const unsigned long long v = std::stoull(text, &used, 0);
    if (used != text.size() || v > 0xFFFFFFFFull) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Writes null for a missing candidate, and otherwise an object holding its folder and version
// text.
void candidateJson(JsonWriter& j, std::string_view key, const std::optional<Candidate>& c) {
  if (!c) {
    j.nullField(key);
    return;
  }
  j.beginObject(key)
      .field("folder", c->folder.string())
      .field("version", c->version.text())
      .endObject();
}

}  // namespace

int runTarget(const CommandLine& line, std::ostream& out, std::ostream& err) {
  const std::string* plcinfo = line.option("--plcinfo");
  const std::string* code = line.option("--type-code");
  if (plcinfo == nullptr || code == nullptr) {
    err << "kelm-cfg target: --plcinfo FILE and --type-code N are needed\n";
    return 2;
  }
  ControllerIdentity controller;
  // The type code is checked before the file is read, so a bad number is a usage error even when
  // the file is missing.
  if (!parseTypeCode(*code, controller.typeCode)) {
    err << "kelm-cfg target: --type-code takes a 32-bit number\n";
    return 2;
  }
  const auto answer = model::readWholeFile(*plcinfo);
  if (!answer) {
    err << "kelm-cfg target: cannot read " << *plcinfo << "\n";
    return 1;
  }
  const std::uint32_t typeCode = controller.typeCode;
  // The answer is decoded from code page 1251 before parsing. identityFromPlcInfo replaces the
  // whole identity, so the type code is saved first and put back afterwards.
  controller = identityFromPlcInfo(text::toUtf8(*answer, text::Codepage::Cp1251));
  controller.typeCode = typeCode;
  // Without --local, the current directory is searched.
  const std::string* local = line.option("--local");
  const std::filesystem::path working =
      local != nullptr ? std::filesystem::path(*local) : std::filesystem::current_path();
  const TargetChoice choice = chooseTarget(working, controller);
  if (line.json) {
    JsonWriter j(out);
    j.beginObject()
        .field("model", controller.model)
        .field("requestedVersion", controller.requestedVersion)
        .field("typeCode", controller.typeCode)
        .field("fittingId", targetIdForTypeCode(controller.typeCode));
    candidateJson(j, "local", choice.local);
    candidateJson(j, "registry", choice.registry);
    if (choice.chosen) {
      j.field("chosen", choice.chosen->string());
    } else {
      j.nullField("chosen");
    }
    j.strings("notes", choice.notes).endObject();
  } else {
    out << "model: " << controller.model << "\nrequested version: " << controller.requestedVersion
        << "\ntype code: " << controller.typeCode << " (fitting target id "
        << targetIdForTypeCode(controller.typeCode) << ")\n";
    if (choice.local)
      out << "local: " << choice.local->folder.string() << " " << choice.local->version.text()
          << "\n";
    if (choice.registry) {
      out << "registry: " << choice.registry->folder.string() << " "
          << choice.registry->version.text() << "\n";
    }
    for (const std::string& note : choice.notes) out << "passed over: " << note << "\n";
    if (choice.chosen) out << "chosen: " << choice.chosen->string() << "\n";
  }
  // Exit code 1 comes after the full report, so the notes printed above show why nothing fitted.
  if (!choice.chosen) {
    err << kNoTarget << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kelm::cfgstudio::cli
