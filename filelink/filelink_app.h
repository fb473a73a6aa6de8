#pragma once
// The filelink application: parses the command line, runs one operation on
// the controller and keeps the exit code. The modem lives as long as the
// application, so one call serves every file of a run.
#include <ostream>
#include <string>
#include <vector>

#include "filelink/command_line.h"
#include "platform/sysobj/clock.h"
#include "servicelink/serial_access.h"
#include "servicelink/service_channel.h"

namespace kelm::filelink {

class CfilelinkApp {
 public:
  explicit CfilelinkApp(std::ostream& out, sysobj::Clock& clock = sysobj::systemClock());

  // Runs the arguments after the program name; returns the exit code.
  int Run(const std::vector<std::string>& args);

  servicelink::GlobalModemObject& modem() { return modem_; }
  int exitCode() const { return exitCode_; }

 private:
  int runOperation(const CommandLineOptions& options);
  void print(const std::string& text) { out_ << text << std::flush; }

  std::ostream& out_;
  sysobj::Clock& clock_;
  servicelink::GlobalModemObject modem_;
  int exitCode_ = 0;
};

// The PC path of a file: the folder without trailing separators, one
// separator and the name; the name alone when no folder is given.
std::string pcPath(const std::string& folder, const std::string& name);

}  // namespace kelm::filelink
