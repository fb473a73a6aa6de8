#pragma once
// filelink's command line: the options, their parsing and validation, and
// the usage text. Problems are reported in the printed text; nothing here
// touches the controller.
#include <cstdint>
#include <string>
#include <vector>

#include "servicelink/tcp_access.h"

namespace kelm::filelink {

enum OperationCode : int {
  kOpNone = 0,
  kOpCmd = 1,
  kOpInfo = 2,
  kOpDir = 3,
  kOpPut = 4,
  kOpGet = 5,
  kOpDel = 6
};

struct CommandLineOptions {
  bool valid = false;
  int operation = kOpNone;
  int connection = 0;                                 // servicelink::ConnectionKind
  std::uint32_t address = 0xFFFFFFFFu;                // IPv4, network order
  std::uint16_t tcpPort = servicelink::kServicePort;  // after a ':' in the TCP text
  int portNumber = 0;
  std::string initString = "ATZ";
  std::string folder;
  std::string commandText;
  std::vector<std::string> files;
  // The texts after the connection prefixes.
  std::string tcpText;
  std::string comText;
  std::string dialText;
};

inline constexpr int kExitUsage = 200;

// Parses and validates the arguments after the program name. Whatever must
// be printed (usage, errors) is appended to `printed`. `options.valid` tells
// whether the operation may run.
CommandLineOptions parseCommandLine(const std::vector<std::string>& args, std::string& printed);

// The usage output, banner included.
std::string usageText();

}  // namespace kelm::filelink
