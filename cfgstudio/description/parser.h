#pragma once
// Module description parser: recursive descent over the scanner's tokens
// with one token that can be pushed back. It appends what it reads to a
// catalogue and shows its complaints through the message sink.
#include <string>

#include "cfgstudio/description/catalogue.h"
#include "cfgstudio/description/scanner.h"

namespace kelm::cfgstudio::description {

enum class FileOutcome {
  Read,     // every section read (some may have had their own complaints)
  Failed,   // the file stopped at an unexpected token or a bad parameter
  Aborted,  // a line missing its required parts: the whole load stops
};

class DescriptionParser {
 public:
  DescriptionParser(DescriptionScanner& scanner, ModuleCatalogue& catalogue, MessageSink messages);

  // Reads the sections of the file the scanner has open.
  FileOutcome parseFile();

 private:
  struct Aborted {};

  int take();
  void pushBack() { pushedBack_ = true; }
  bool expect(int token);
  std::string text() const;
  void say(std::string_view message) const;
  static bool isSectionEnd(int token);

  void parseGlobal();
  bool parseModule(ModuleDescription& module);
  bool parseChannel(ChannelDescription& channel);
  bool parseClass(ClassDescription& cls);
  bool parseParameter(ParameterDescription& parameter);

  bool moduleKey(ModuleDescription& module);
  bool channelLine(ModuleDescription& module);
  bool submoduleLine(ModuleDescription& module);
  void paramLine(ModuleDescription& module);
  void sysvarLine(ModuleDescription& module);
  void moduleComment(ModuleDescription& module) const;
  void parameterComment(ParameterDescription& parameter) const;

  DescriptionScanner& scanner_;
  ModuleCatalogue& catalogue_;
  MessageSink messages_;
  int token_ = 0;
  bool pushedBack_ = false;
};

}  // namespace kelm::cfgstudio::description
