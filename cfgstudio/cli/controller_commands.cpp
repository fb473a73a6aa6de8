/*
 * Implements read and write against a controller reached over TCP or a serial port.
 * connectionOptions turns the options into a Connection, which owns the link, records its kind and
 * names the local working folder. Both commands hand that link to the targets exchange functions.
 * read fetches the configuration into the folder and prints it through runShow; write checks the
 * local configuration, regenerates its check file and sends both.
 */
#include <arpa/inet.h>

#include <memory>
#include <ostream>

#include "cfgstudio/cli/cfg_command.h"
#include "cfgstudio/model/config_store.h"
#include "cfgstudio/targets/controller_exchange.h"
#include "servicelink/cfg_service_channel.h"
#include "servicelink/serial_access.h"
#include "servicelink/tcp_access.h"

namespace kelm::cfgstudio::cli {
namespace {

namespace sl = servicelink;

// link is null until connectionOptions succeeds, and kind stays Tcp unless a serial port was
// given.
struct Connection {
  std::unique_ptr<sl::AbstractAccess> link;
  sl::LinkKind kind = sl::LinkKind::Tcp;
  std::filesystem::path working;
};

// --address A [--port N] or --serial PORT, and --local DIR; false (usage
// error reported) when wrong. A serial port runs at 115200 baud 8N1 with the
// configurator's time-outs.
bool connectionOptions(const CommandLine& line, const char* command, Connection& c,
                       std::ostream& err) {
  const std::string* address = line.option("--address");
  const std::string* serial = line.option("--serial");
  const std::string* local = line.option("--local");
  // Exactly one of --address and --serial must be given, and --local is always needed; giving both
  // or neither is a usage error.
  if ((address == nullptr) == (serial == nullptr) || local == nullptr) {
    err << "kelm-cfg " << command << ": --address A or --serial PORT, and --local DIR are needed\n";
    return false;
  }
  c.working = *local;
  // With a serial port, --address and --port are not looked at.
  if (serial != nullptr) {
    c.link = std::make_unique<sl::SerialAccess>(*serial, sl::kCfgStudioTimeouts);
    c.kind = sl::LinkKind::Serial;
    return true;
  }
  in_addr ip{};
  if (inet_pton(AF_INET, address->c_str(), &ip) != 1) {
    err << "kelm-cfg " << command << ": " << *address << " is no IPv4 address\n";
    return false;
  }
  std::uint16_t port = sl::kServicePort;
  if (const std::string* p = line.option("--port")) {
    // atoi reads leading digits only, so "abc" gives 0 and is refused, while "80x" is taken as 80.
    const int value = std::atoi(p->c_str());
    if (value <= 0 || value > 65535) {
      err << "kelm-cfg " << command << ": --port takes 1 to 65535\n";
      return false;
    }
    port = static_cast<std::uint16_t>(value);
  }
  // inet_pton leaves s_addr in network byte order, and it is passed on as it is.
  c.link = std::make_unique<sl::TCPAccess>(ip.s_addr, port);
  return true;
}

}  // namespace

int runRead(const CommandLine& line, std::ostream& out, std::ostream& err) {
  Connection c;
  if (!connectionOptions(line, "read", c, err)) return 2;
  const std::filesystem::path& working = c.working;
  // The working folder is passed for both folder arguments. The exchange messages are printed even
  // when the read succeeds.
  const targets::ControllerRead read = targets::readController(*c.link, c.kind, working, working);
  for (const std::string& m : read.messages) err << m << "\n";
  if (!read.ok) return 1;

  out << "controller: " << read.identity.model << ", type code " << read.identity.typeCode
      << ", asks for target version " << read.identity.requestedVersion << "\n"
      << "target: " << read.target.string() << "\n"
      << "configuration: " << (working / model::kPrgName).string() << "\n";
  // Reuses show through a built command line with json off, so read lists the configuration as
  // text even when --json is given.
  CommandLine show;
  show.words = {(working / model::kPrgName).string(), read.target.string()};
  show.json = false;
  return runShow(show, out, err);
}

int runWrite(const CommandLine& line, std::ostream& out, std::ostream& err) {
  Connection c;
  if (!connectionOptions(line, "write", c, err)) return 2;
  const std::filesystem::path prg = c.working / model::kPrgName;
  const std::filesystem::path chk = c.working / model::kChkName;
  // Only a configuration that reads goes to the controller, always with the
  // check file that belongs to it.
  const auto bytes = model::readWholeFile(prg);
  // Only a configuration that can be read is sent; an unreadable or unparsable file stops the
  // command before the check file is touched.
  if (!bytes) {
    std::string text(model::store_texts::kCannotRead);
    err << text.replace(text.find("%s"), 2, prg.string()) << "\n";
    return 1;
  }
  if (const model::ReadResult r = model::readConfigFile(*bytes); !r.file) {
    err << model::describeReadError(r) << "\n";
    return 1;
  }
  // The check file is made from the same bytes that just parsed, before anything is sent. If the
  // send then fails, the new check file stays on disk.
  if (!model::replaceFile(chk, model::checkFileFor(*bytes))) {
    err << model::store_texts::kSaveFailed << "\n";
    return 1;
  }
  // sendConfiguration yields a value only when it fails.
  if (const sl::CfgResult error = targets::sendConfiguration(*c.link, c.kind, c.working)) {
    err << model::exchangeErrorText(*error) << "\n";
    return 1;
  }
  out << targets::exchange_texts::kRestartNeeded << "\n";
  return 0;
}

}  // namespace kelm::cfgstudio::cli
