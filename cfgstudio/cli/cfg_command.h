#pragma once
// The kelm-cfg command: the configurator's core for the shell and scripts.
#include <iosfwd>
#include <string>
#include <vector>

namespace kelm::cfgstudio::cli {

// Runs one command line (arguments without the program name). Exit codes:
// 0 done, 1 failed (the reason on `err`), 2 usage error.
int runCfgCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The parts, each with its arguments after the command word and whether
// --json was given.
struct CommandLine {
  std::vector<std::string> words;                            // without options
  std::vector<std::pair<std::string, std::string>> options;  // --name value
  bool json = false;
  const std::string* option(const std::string& name) const;
};

int runCatalogue(const CommandLine& line, std::ostream& out, std::ostream& err);
int runShow(const CommandLine& line, std::ostream& out, std::ostream& err);
int runSet(const CommandLine& line, std::ostream& out, std::ostream& err);
int runJournal(const CommandLine& line, std::ostream& out, std::ostream& err);
int runTarget(const CommandLine& line, std::ostream& out, std::ostream& err);
int runRead(const CommandLine& line, std::ostream& out, std::ostream& err);
int runWrite(const CommandLine& line, std::ostream& out, std::ostream& err);

}  // namespace kelm::cfgstudio::cli
