/*
 * Parses the kelm-cfg arguments into a CommandLine and hands it to the matching command function.
 * Arguments are scanned left to right: --help or -h prints usage and stops, --json sets a flag,
 * the options accepted by takesValue consume the next argument, any other "--" argument is
 * rejected, and everything else becomes a word. The first word names the command, and the
 * remaining words must match that command's count in the table before it runs. Usage errors return
 * 2; every other exit code comes from the command itself.
 */
#include "cfgstudio/cli/cfg_command.h"

#include <ostream>

namespace kelm::cfgstudio::cli {
namespace {

constexpr const char* kUsage = R"(Usage: kelm-cfg COMMAND [--json] ...

The controller configurator's core for the shell. Texts are UTF-8; the
files it reads and writes keep the controller's Windows-1251.

  catalogue TARGETDIR
      The module catalogue of a target folder (its IOModules files): modules
      with channels, submodule slots and parameter references, parameters
      with types, limits, defaults and symbols. Exit 1 with the loader's
      messages (file and line) when a description is wrong.
  show DEFAULT.PRG TARGETDIR
      The configuration in DEFAULT.PRG as a tree of modules (by record
      number) and parameters with value, default and limits.
  set DEFAULT.PRG TARGETDIR RECORD PARAM VALUE
      Changes one parameter value within its limits and writes DEFAULT.PRG
      back with DEFAULT.CHK beside it. RECORD is the record number shown by
      "show" or a module name that names one record; PARAM a parameter id
      or its name as shown. Switches take "Вкл"/"Выкл", symbolic values one
      of their symbol names.
  journal LOG.TXT [--from TIME] [--to TIME] [--types LIST]
      The controller's event journal. TIME is "YYYY.MM.DD hh:mm:ss" (both
      ends included), LIST the event codes to keep, e.g. 0,1,13.
  target --plcinfo FILE --type-code N [--local DIR]
      Which target folder fits a controller whose "PLCInfo" answer is in
      FILE and whose type code is N (decimal or 0x...): DIR/Targets/<model>
      (DIR defaults to the current folder) and the target registry
      HKLM\SOFTWARE\AutomationAlliance\Targets; says why the others were
      passed over.
  read (--address A [--port N] | --serial PORT) --local DIR
      Reads a controller as the configurator does at start, over TCP (port
      1200 unless given) or a serial port (COMn through the port map, or a
      device path): type code and "PLCInfo", "DEFAULT.PRG" fetched into DIR,
      the target chosen from DIR/Targets and the target registry, its
      catalogue loaded; then shows the configuration.
  write (--address A [--port N] | --serial PORT) --local DIR
      Sends DIR/DEFAULT.PRG and a freshly computed DEFAULT.CHK to the
      controller; the changes take effect when the controller restarts.

Options:
  --json    one JSON document on standard output instead of text
  --help    this text
)";

// Only these options consume the argument after them. A new option that needs a value must be
// added here, otherwise its value would land in the words and break the argument count.
bool takesValue(const std::string& name) {
  return name == "--from" || name == "--to" || name == "--types" || name == "--plcinfo" ||
         name == "--type-code" || name == "--local" || name == "--address" || name == "--port" ||
         name == "--serial";
}

}  // namespace

// Linear search that returns the first matching pair, so when an option is repeated only its
// earliest value is found. The pointer refers into `options` and returns nullptr when the name is
// absent.
const std::string* CommandLine::option(const std::string& name) const {
  for (const auto& [key, value] : options) {
    if (key == name) return &value;
  }
  return nullptr;
}

int runCfgCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Checked as the scan reaches it, so an unknown option earlier on the line has already
    // returned 2 (for example "--bogus --help").
    if (a == "--help" || a == "-h") {
      out << kUsage;
      return 0;
    }
    if (a == "--json") {
      line.json = true;
    } else if (takesValue(a)) {
      // A value option at the very end, as in "journal LOG.TXT --from", has nothing to consume and
      // returns 2.
      if (i + 1 >= args.size()) {
        err << "kelm-cfg: " << a << " needs a value\n";
        return 2;
      }
      // The ++i takes the next argument unchecked, so "--from --to" stores "--to" as the value of
      // --from.
      line.options.emplace_back(a, args[++i]);
    } else if (a.starts_with("--")) {
      err << "kelm-cfg: unknown option " << a << " (see --help)\n";
      return 2;
    } else {
      line.words.push_back(a);
    }
  }
  // With no command at all, the usage goes to `err` rather than `out`, and the exit code is 2.
  if (line.words.empty()) {
    err << kUsage;
    return 2;
  }
  const std::string command = line.words.front();
  // The command name is removed so that `words` holds only its arguments, which the counts in the
  // table refer to.
  line.words.erase(line.words.begin());
  struct Entry {
    const char* name;
    std::size_t words;
    int (*run)(const CommandLine&, std::ostream&, std::ostream&);
  };
  // Counts are exact argument numbers: set takes DEFAULT.PRG, TARGETDIR, RECORD, PARAM and VALUE,
  // which makes 5. Commands with 0 take all their input through options.
  static constexpr Entry kCommands[] = {
      {"catalogue", 1, runCatalogue}, {"show", 2, runShow},     {"set", 5, runSet},
      {"journal", 1, runJournal},     {"target", 0, runTarget}, {"read", 0, runRead},
      {"write", 0, runWrite},
  };
  for (const Entry& e : kCommands) {
    if (command != e.name) continue;
    if (line.words.size() != e.words) {
      err << "kelm-cfg " << command << ": expected " << e.words << " argument(s) (see --help)\n";
      return 2;
    }
    // The command's return value becomes the program's exit code.
    return e.run(line, out, err);
  }
  err << "kelm-cfg: unknown command " << command << " (see --help)\n";
  return 2;
}

}  // namespace kelm::cfgstudio::cli
