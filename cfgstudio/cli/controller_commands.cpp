#include <arpa/inet.h>

#include <memory>
#include <ostream>

#include "cfgstudio/cli/catalogue_command.h"
#include "cfgstudio/cli/cfg_command.h"
#include "cfgstudio/model/config_store.h"
#include "cfgstudio/model/exchange_text.h"
#include "cfgstudio/targets/controller_query.h"
#include "cfgstudio/targets/target_discovery.h"
#include "servicelink/cfg_service_channel.h"
#include "servicelink/serial_access.h"
#include "servicelink/tcp_access.h"

namespace kelm::cfgstudio::cli {
namespace {

namespace sl = servicelink;

constexpr std::string_view kNoPrgOnController = "На ПЛК нет файла конфигурации DEFAULT.PRG.";
constexpr std::string_view kRestartNeeded =
    "Изменения в конфигурации контроллера вступят в силу только после его перезагрузки.\n"
    "Для перезагрузки контроллера необходимо нажать кнопку \"Сброс\" на передней панели "
    "контроллера.";

using model::exchangeErrorText;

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
  if ((address == nullptr) == (serial == nullptr) || local == nullptr) {
    err << "kelm-cfg " << command << ": --address A or --serial PORT, and --local DIR are needed\n";
    return false;
  }
  c.working = *local;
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
    const int value = std::atoi(p->c_str());
    if (value <= 0 || value > 65535) {
      err << "kelm-cfg " << command << ": --port takes 1 to 65535\n";
      return false;
    }
    port = static_cast<std::uint16_t>(value);
  }
  c.link = std::make_unique<sl::TCPAccess>(ip.s_addr, port);
  return true;
}

}  // namespace

int runRead(const CommandLine& line, std::ostream& out, std::ostream& err) {
  Connection c;
  if (!connectionOptions(line, "read", c, err)) return 2;
  const std::filesystem::path& working = c.working;

  sl::AbstractAccess& link = *c.link;
  sl::CfgServiceChannel channel(link, c.kind);
  const auto fail = [&](std::string_view text) {
    link.Close();
    err << text << "\n";
    return 1;
  };
  if (auto error = channel.Connect()) return fail(exchangeErrorText(*error));
  targets::ControllerIdentity identity;
  if (auto error = targets::identifyController(channel, identity)) {
    return fail(exchangeErrorText(*error));
  }
  if (auto error = channel.ExecuteCommand("filedir")) return fail(exchangeErrorText(*error));
  if (channel.replyText().find(model::kPrgName) == std::string::npos) {
    return fail(kNoPrgOnController);
  }
  if (auto error = channel.GetFile(model::kPrgName, working))
    return fail(exchangeErrorText(*error));
  const targets::TargetChoice choice = targets::chooseTarget(working, identity);
  if (!choice.chosen) return fail(targets::kNoTarget);
  description::ModuleCatalogue catalogue;
  if (!loadTargetCatalogue(*choice.chosen, catalogue, err)) return fail("");
  if (auto error = channel.EndExchange()) return fail(exchangeErrorText(*error));
  link.Close();

  out << "controller: " << identity.model << ", type code " << identity.typeCode
      << ", asks for target version " << identity.requestedVersion << "\n"
      << "target: " << choice.chosen->string() << "\n"
      << "configuration: " << (working / model::kPrgName).string() << "\n";
  CommandLine show;
  show.words = {(working / model::kPrgName).string(), choice.chosen->string()};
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
  if (!bytes) {
    std::string text(model::store_texts::kCannotRead);
    err << text.replace(text.find("%s"), 2, prg.string()) << "\n";
    return 1;
  }
  if (const model::ReadResult r = model::readConfigFile(*bytes); !r.file) {
    err << model::describeReadError(r) << "\n";
    return 1;
  }
  if (!model::replaceFile(chk, model::checkFileFor(*bytes))) {
    err << model::store_texts::kSaveFailed << "\n";
    return 1;
  }
  sl::AbstractAccess& link = *c.link;
  sl::CfgServiceChannel channel(link, c.kind);
  sl::CfgResult error = channel.Connect();
  if (!error) error = channel.PutFile(model::kPrgName, prg);
  if (!error) error = channel.PutFile(model::kChkName, chk);
  if (!error) error = channel.EndExchange();
  link.Close();
  if (error) {
    err << exchangeErrorText(*error) << "\n";
    return 1;
  }
  out << kRestartNeeded << "\n";
  return 0;
}

}  // namespace kelm::cfgstudio::cli
