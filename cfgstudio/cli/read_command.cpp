/*
 * Implements read over TCP only. It connects the service channel, identifies the controller and
 * checks the file listing for the configuration. It then downloads the configuration into the
 * --local folder, picks a target folder for the identity and checks that its catalogue loads.
 * Finally it ends the exchange and prints the configuration through runShow. Every step that fails
 * closes the link and returns 1 through one helper.
 */
#include <arpa/inet.h>

#include <ostream>

#include "cfgstudio/cli/catalogue_command.h"
#include "cfgstudio/cli/cfg_command.h"
#include "cfgstudio/model/config_store.h"
#include "cfgstudio/targets/controller_query.h"
#include "cfgstudio/targets/target_discovery.h"
#include "servicelink/cfg_service_channel.h"
#include "servicelink/tcp_access.h"

namespace kelm::cfgstudio::cli {
namespace {

namespace sl = servicelink;

constexpr std::string_view kNoPrgOnController = "На ПЛК нет файла конфигурации DEFAULT.PRG.";
constexpr std::string_view kExchangeFailed = "Ошибка при обмене с прибором.";

// The read's own texts for the link errors; every other one is an exchange
// failure.
std::string_view exchangeErrorText(int error) {
  if (error == sl::kCfgPortBusy || error == sl::kCfgNoSocket) return sl::cfgErrorText(error);
  return kExchangeFailed;
}

}  // namespace

int runRead(const CommandLine& line, std::ostream& out, std::ostream& err) {
  const std::string* address = line.option("--address");
  const std::string* local = line.option("--local");
  if (address == nullptr || local == nullptr) {
    err << "kelm-cfg read: --address A and --local DIR are needed\n";
    return 2;
  }
  in_addr ip{};
  if (inet_pton(AF_INET, address->c_str(), &ip) != 1) {
    err << "kelm-cfg read: " << *address << " is no IPv4 address\n";
    return 2;
  }
  std::uint16_t port = sl::kServicePort;
  if (const std::string* p = line.option("--port")) {
    const int value = std::atoi(p->c_str());
    if (value <= 0 || value > 65535) {
      err << "kelm-cfg read: --port takes 1 to 65535\n";
      return 2;
    }
    port = static_cast<std::uint16_t>(value);
  }
  const std::filesystem::path working = *local;

  sl::TCPAccess link(ip.s_addr, port);
  sl::CfgServiceChannel channel(link, sl::LinkKind::Tcp);
  // Closes the link, prints the text and returns 1; every failure after the options are checked
  // goes through here.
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
  // A substring search over the listing reply.
  if (channel.replyText().find(model::kPrgName) == std::string::npos) {
    return fail(kNoPrgOnController);
  }
  if (auto error = channel.GetFile(model::kPrgName, working))
    return fail(exchangeErrorText(*error));
  const targets::TargetChoice choice = targets::chooseTarget(working, identity);
  if (!choice.chosen) return fail(targets::kNoTarget);
  description::ModuleCatalogue catalogue;
  // loadTargetCatalogue has already written its reason to err, so only an empty line follows it.
  if (!loadTargetCatalogue(*choice.chosen, catalogue, err)) return fail("");
  if (auto error = channel.EndExchange()) return fail(exchangeErrorText(*error));
  // The link is closed before printing, so the listing below needs no connection.
  link.Close();

  out << "controller: " << identity.model << ", type code " << identity.typeCode
      << ", asks for target version " << identity.requestedVersion << "\n"
      << "target: " << choice.chosen->string() << "\n"
      << "configuration: " << (working / model::kPrgName).string() << "\n";
  // Built with json off, and runShow loads the catalogue again from the chosen folder.
  CommandLine show;
  show.words = {(working / model::kPrgName).string(), choice.chosen->string()};
  show.json = false;
  return runShow(show, out, err);
}

}  // namespace kelm::cfgstudio::cli
