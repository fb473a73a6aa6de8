#pragma once
// The servers' command-line switches, decided from the whole command line
// (the arguments joined by blanks, as Windows hands them to a program).
#include <string>
#include <string_view>
#include <vector>

#include "opcframe/frame/server_profile.h"

namespace kelm::opcframe {

enum class StartAction { Configure, Register, Unregister, Serve };

struct CommandLine {
  StartAction action = StartAction::Configure;
  bool appendConsoleSwitch = false;  // "/r" directly followed by 'c'
  bool quiet = false;                // "/c" or "/C": no "Running as DAEMON" line
  bool engineerMode = false;         // "/eng-mode-enable" (word syntax only)
  bool empty = true;
};

// Substrings: "/r", "/u", then the activation switch ("-Embedding" or
// "/Embedding"), each a case-sensitive substring, in that order. Words:
// whole words compared without regard to case.
CommandLine parseCommandLine(std::string_view line, SwitchSyntax syntax);

// Splits at blanks outside double quotes; a quote toggles quoting and is
// dropped; a backslash makes the next character literal and stays.
std::vector<std::string> splitWords(std::string_view line);

// The arguments after the program name, joined by single blanks.
std::string joinArguments(int argc, const char* const* argv);

}  // namespace kelm::opcframe
