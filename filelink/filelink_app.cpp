/*
 * Runs one filelink invocation. Run parses the arguments, prints whatever parsing produced, and
 * returns kExitUsage when the options are not valid. Otherwise it sets up the modem, and
 * runOperation opens a link, wraps it in a ServiceChannel, and runs either a single command (CMD,
 * info, dir) or a loop over the files for put, get or delete. The result becomes the exit code
 * kept in exitCode_.
 */
#include "filelink/filelink_app.h"

#include <cstdio>
#include <fstream>

#include "servicelink/link_factory.h"

namespace kelm::filelink {

namespace sl = kelm::servicelink;

CfilelinkApp::CfilelinkApp(std::ostream& out, sysobj::Clock& clock)
    : out_(out), clock_(clock), modem_(out) {}

// Trailing '/' characters are stripped, but a lone "/" is kept. For example, "data//" and "a.txt"
// give "data/a.txt", "/" gives "/a.txt", and an empty folder gives "a.txt".
std::string pcPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base == "/") return "/" + name;
  return base + "/" + name;
}

int CfilelinkApp::Run(const std::vector<std::string>& args) {
  std::string printed;
  CommandLineOptions options = parseCommandLine(args, printed);
  print(printed);
  if (!options.valid) {
    exitCode_ = kExitUsage;
    return exitCode_;
  }
  // POSIX sockets need no start-up; the modem settings are set in every run.
  char portName[32];
  // The port name is built even for TCP runs; a port number of 0 gives "COM0".
  std::snprintf(portName, sizeof portName, "COM%d", options.portNumber);
  modem_.SetPortName(portName);
  modem_.setInitString(options.initString);
  modem_.setDialString(options.dialText);
  exitCode_ = runOperation(options);
  return exitCode_;
}

int CfilelinkApp::runOperation(const CommandLineOptions& o) {
  auto link = sl::makeLink(o.connection, o.address, o.tcpPort, o.portNumber, modem_);
  // When no link can be made, nothing is printed and kLinkNotOpened becomes the exit code.
  if (!link) return sl::kLinkNotOpened;
  sl::ServiceChannel channel(std::move(link), out_, clock_);
  auto code = [](int r) { return std::to_string(r) + "\n"; };

  // info and dir are sent as fixed command texts, while CMD sends the user's text.
  if (o.operation == kOpCmd || o.operation == kOpInfo || o.operation == kOpDir) {
    const std::string command =
        o.operation == kOpCmd ? o.commandText : (o.operation == kOpInfo ? "PLCInfo" : "filedir");
    int r = channel.ExecuteCommand(command);
    if (r == sl::kOk) {
      print(channel.replyText());
    } else {
      print("Ошибка при выполнении операции: " + code(r));
    }
    return r;
  }

  int result = sl::kOk;
  // The loop carries on after a failed file. result keeps the code of the last failure, so earlier
  // failures show only in the printed text.
  for (const auto& name : o.files) {
    const std::string path = pcPath(o.folder, name);
    if (o.operation == kOpPut) {
      int r = channel.PutFile(name, path);
      if (r != sl::kOk) {
        print("\nОшибка при посылке '" + name + ": " + code(r));
        result = r;
      }
    } else if (o.operation == kOpGet) {
      sl::VirtualFile file;
      int r = channel.GetFile(name, file);
      if (r == sl::kOk) {
        // The PC file is opened, and so truncated, even when the controller's file is empty; bytes
        // are written only when there are some.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (out && file.Size() > 0) {
          out.write(reinterpret_cast<const char*>(file.Data()),
                    static_cast<std::streamsize>(file.Size()));
        }
        // Closing before the check makes both an open failure and a write failure show in the
        // stream state.
        out.close();
        if (!out) {
          print("Невозможно записать файл на ПК: " + path + "\n");
          result = sl::kTargetNotWritten;
        }
      } else {
        print("\nОшибка при приеме '" + name + "': " + code(r));
        result = r;
      }
    } else if (o.operation == kOpDel) {
      int r = channel.DeleteFile(name);
      if (r != sl::kOk) {
        // kCouldNotDelete is not printed, yet it still sets the result.
        if (r != sl::kCouldNotDelete) print("Ошибка при удалении '" + name + ": " + code(r));
        result = r;
      }
    }
  }
  return result;
}

}  // namespace kelm::filelink
