/*
 * Turns filelink's arguments into CommandLineOptions in two passes. First, each "/" option is
 * applied in order by parseOption, which stops at the first error. The first argument that does
 * not start with "/" begins the file list, which then takes every later argument. Second, validate
 * checks the combination and derives the address, port and COM number, collecting every problem
 * instead of stopping at one. All errors go into the printed text, and valid is set only when
 * validation found nothing.
 */
#include "filelink/command_line.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/text/codepage.h"
#include "servicelink/link_factory.h"

namespace kelm::filelink {

namespace {

constexpr const char* kBanner = "\nУтилита для управления файлами в ПЛК КЕЛМ.\n\n";

constexpr const char* kUsage[] = {
    "filelink [/TCPxxx.xxx.xxx.xxx | /COMxx [/DIALpN | /DIALtN] [/INITstring]]\n        "
    "[/FLDR\"папка\"] [/info | /dir | /put файлы | /get файлы | /del файлы]\n\n",
    "    /TCPxxx.xxx.xxx.xxx - задать IP-адрес контроллера.\n",
    "    /COMxx\t\t- задать последовательный порт.\n",
    "    /DIALpN\t\t- позвонить модемом в импульсном режиме на номер N.\n",
    "    /DIALtN\t\t- позвонить модемом в  тоновом  режиме  на номер N.\n",
    "    \t\t\t  /DIAL используется только вместе с /COMxx.\n",
    "    /INITstring\t\t- задать строку инициализации модема.\n",
    "    \t\t\t  /INIT используется только вместе с /COMxx и /DIAL.\n",
    "    /FLDR\"папка\"\t- целевая папка на ПК. Если параметр не задан,\n\t\t\t  используется "
    "текущая папка.\n",
    "    /info\t\t- вывести информацию о ПЛК.\n",
    "    /dir\t\t- вывести список файлов в ПЛК.\n",
    "    /put файлы\t\t- загрузить файлы в ПЛК.\n",
    "    /get файлы\t\t- считать файлы из ПЛК.\n",
    "    /del файлы\t\t- удалить файлы из ПЛК.\n",
    "    файлы\t\t- имена файлов (без указания папок) в двойных\n\t\t\t  кавычках, разделенные "
    "пробелами.\n",
    "    \t\t\t  Пример:  \"file1.txt\" \"file2.txt\"\n",
    "\n",
};

constexpr const char* kErrDialOrder = "/DIAL используется только после параметра /COM";
constexpr const char* kErrTwoConnections = "задано больше одного способа соединения с ПЛК";
constexpr const char* kErrTwoOperations = "нельзя задать больше одной операции";
constexpr const char* kErrNoFolder = "в опции /FLDR не задана целевая папка";
constexpr const char* kErrInitOrder = "/INIT используется только после параметра /DIAL";
constexpr const char* kErrNoInit = "в опции /INIT не задана строка инициализации";
constexpr const char* kErrUnknown = "неизвестная опция: /";
constexpr const char* kErrNoConnection = "не задан тип соединения";
constexpr const char* kErrNoOperation = "не задана операция";
constexpr const char* kErrBadAddress = "неправильный ip адрес: ";
constexpr const char* kErrBadPort = "неправильный номер COM-порта: ";
constexpr const char* kErrFolderMissing = "целевая папка не существует: ";
constexpr const char* kErrFolderIsFile = "вместо целевой папки задан файл: ";
constexpr const char* kErrNoFiles = "не задан список файлов";
constexpr const char* kErrNameNotCp1251 =
    "имя файла содержит символы, которых нет в кодировке Windows-1251: ";

struct OperationWord {
  const char* word;
  int operation;
};
// Each operation accepts a short and a long word. A match must be exact and is case-sensitive.
constexpr OperationWord kOperationWords[] = {
    {"inf", kOpInfo}, {"info", kOpInfo}, {"dir", kOpDir}, {"up", kOpPut},
    {"put", kOpPut},  {"dn", kOpGet},    {"get", kOpGet}, {"del", kOpDel},
};
// These flags are accepted and otherwise ignored.
constexpr const char* kFlagWords[] = {"GUI", "Y", "V"};

bool startsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// One option (the text after "/"); returns an error text or nothing.
std::optional<std::string> parseOption(const std::string& text, CommandLineOptions& o) {
  // Each entry ties a connection prefix to its kind and to the member that receives the text after
  // the prefix. For example, "COM3" stores "3" in comText.
  struct Prefix {
    const char* prefix;
    int kind;
    std::string CommandLineOptions::*value;
  };
  const Prefix prefixes[] = {
      {"TCP", servicelink::kConnectionTcp, &CommandLineOptions::tcpText},
      {"COM", servicelink::kConnectionCom, &CommandLineOptions::comText},
      {"DIAL", servicelink::kConnectionDial, &CommandLineOptions::dialText},
  };
  for (const auto& p : prefixes) {
    if (!startsWith(text, p.prefix)) continue;
    o.*p.value = text.substr(std::string(p.prefix).size());
    // DIAL must follow COM, and it then turns the connection into Dial. So "/COM3 /DIALt5" ends as
    // Dial, and a second DIAL fails because the connection is no longer COM. A TCP or COM option
    // after any earlier connection is refused.
    if (p.kind == servicelink::kConnectionDial) {
      if (o.connection != servicelink::kConnectionCom) return kErrDialOrder;
    } else if (o.connection != servicelink::kConnectionNone) {
      return kErrTwoConnections;
    }
    o.connection = p.kind;
    return std::nullopt;
  }
  for (const auto& w : kOperationWords) {
    if (text != w.word) continue;
    if (o.operation != kOpNone) return kErrTwoOperations;
    o.operation = w.operation;
    return std::nullopt;
  }
  for (const char* flag : kFlagWords) {
    if (text == flag) return std::nullopt;
  }
  // "CMD:" counts as an operation; everything after the colon becomes the command text.
  if (startsWith(text, "CMD:")) {
    if (o.operation != kOpNone) return kErrTwoOperations;
    o.operation = kOpCmd;
    o.commandText = text.substr(4);
    return std::nullopt;
  }
  // A later FLDR replaces an earlier one. An empty folder is an error.
  if (startsWith(text, "FLDR")) {
    o.folder = text.substr(4);
    if (o.folder.empty()) return kErrNoFolder;
    return std::nullopt;
  }
  if (startsWith(text, "INIT")) {
    // INIT is accepted only once DIAL has set the Dial connection.
    if (o.connection != servicelink::kConnectionDial) return kErrInitOrder;
    o.initString = text.substr(4);
    if (o.initString.empty()) return kErrNoInit;
    return std::nullopt;
  }
  return kErrUnknown + text;
}

// "address" or "address:port": the controller's IPv4 address, and the port
// of its service channel when it is not the usual one (a controller behind
// a port forward, a simulator). False when either part is wrong.
bool parseTcpText(const std::string& text, std::uint32_t& address, std::uint16_t& port) {
  const std::size_t colon = text.find(':');
  address = ::inet_addr(text.substr(0, colon).c_str());
  if (address == INADDR_NONE) return false;
  if (colon == std::string::npos) return true;
  const std::string digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const int value = std::atoi(digits.c_str());
  if (value < 1 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// Each check runs on its own, so one call can report a missing connection and a missing file list
// together.
std::vector<std::string> validate(CommandLineOptions& o) {
  std::vector<std::string> problems;
  if (o.connection == servicelink::kConnectionNone) problems.push_back(kErrNoConnection);
  if (o.operation == kOpNone) problems.push_back(kErrNoOperation);
  if (o.connection == servicelink::kConnectionTcp) {
    if (!parseTcpText(o.tcpText, o.address, o.tcpPort)) {
      problems.push_back(kErrBadAddress + o.tcpText);
    }
  }
  if (o.connection == servicelink::kConnectionCom || o.connection == servicelink::kConnectionDial) {
    // atoi reads only the leading digits: "3" and "3x" give 3, while "" or "x" give 0 and are
    // reported.
    o.portNumber = std::atoi(o.comText.c_str());
    if (o.portNumber < 1) problems.push_back(kErrBadPort + o.comText);
  }
  if ((o.operation == kOpPut || o.operation == kOpGet) && !o.folder.empty()) {
    std::error_code ec;
    // The error_code overload does not throw. A failed status reads as not existing and is
    // reported as a missing folder.
    auto status = std::filesystem::status(o.folder, ec);
    if (!std::filesystem::exists(status)) {
      problems.push_back(kErrFolderMissing + o.folder);
    } else if (!std::filesystem::is_directory(status)) {
      problems.push_back(kErrFolderIsFile + o.folder);
    }
  }
  if ((o.operation == kOpPut || o.operation == kOpGet || o.operation == kOpDel) &&
      o.files.empty()) {
    problems.push_back(kErrNoFiles);
  }
  // The controller's names are Windows-1251: another character would arrive
  // as '?', naming another file.
  if (o.operation == kOpPut || o.operation == kOpGet || o.operation == kOpDel) {
    for (const auto& name : o.files) {
      bool lossy = false;
      // Only the lossy flag is used; the converted text is discarded.
      text::fromUtf8(name, text::Codepage::Cp1251, &lossy);
      if (lossy) problems.push_back(kErrNameNotCp1251 + name);
    }
  }
  return problems;
}

}  // namespace

std::string usageText() {
  std::string text = kBanner;
  for (const char* line : kUsage) text += line;
  return text;
}

CommandLineOptions parseCommandLine(const std::vector<std::string>& args, std::string& printed) {
  CommandLineOptions o;
  // No arguments, or a lone "/?", prints the usage and returns with valid still false. "/?" next
  // to other arguments is parsed as the unknown option "?".
  if (args.empty() || (args.size() == 1 && args[0] == "/?")) {
    printed += usageText();
    return o;
  }
  bool fileList = false;
  for (const auto& arg : args) {
    // Once the file list has begun, even arguments that start with "/" are taken as file names. An
    // empty argument also starts the list.
    if (fileList || arg.empty() || arg[0] != '/') {
      fileList = true;
      o.files.push_back(arg);
      continue;
    }
    // A parse error is printed at once and returned without validation, so valid stays false.
    if (auto error = parseOption(arg.substr(1), o)) {
      printed += "\nошибка: " + *error + "\n";
      return o;
    }
  }
  auto problems = validate(o);
  // A single problem is printed on one line. Several are printed under a plural heading, one per
  // tab-indented line.
  if (problems.size() == 1) {
    printed += "\nошибка: " + problems[0] + "\n";
  } else if (problems.size() > 1) {
    printed += "\nошибки:\n";
    for (const auto& p : problems) printed += "\t" + p + "\n";
    printed += "\n";
  }
  o.valid = problems.empty();
  return o;
}

}  // namespace kelm::filelink
