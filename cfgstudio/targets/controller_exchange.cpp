/*
 * Runs the two controller exchanges over one service channel. readController goes through connect,
 * identify, "filedir", fetching the PRG, choosing a target, loading its catalogue and ending the
 * exchange. Every early exit goes through failed, which closes the link and adds the reason after
 * any loader messages. sendConfiguration stops at the first failing step but still closes the
 * link.
 */
#include "cfgstudio/targets/controller_exchange.h"

#include "cfgstudio/description/catalogue_loader.h"
#include "cfgstudio/model/config_store.h"
#include "cfgstudio/targets/controller_query.h"
#include "cfgstudio/targets/target_discovery.h"

namespace kelm::cfgstudio::targets {

namespace sl = servicelink;
using model::exchangeErrorText;

ControllerRead readController(sl::AbstractAccess& link, sl::LinkKind kind,
                              const std::filesystem::path& workingFolder,
                              const std::filesystem::path& filesFolder,
                              const sysobj::Event* abort) {
  ControllerRead read;
  sl::CfgServiceChannel channel(link, kind, abort);
  const auto failed = [&](std::string_view text) {
    link.Close();
    if (!text.empty()) read.messages.emplace_back(text);
    // The result is moved out, so failed must be the last use of read on that path.
    return std::move(read);
  };
  const auto exchangeFailed = [&](int error) {
    // An abort error counts as the user's cancel only while the abort event is actually set;
    // otherwise its error text is reported.
    if (error == sl::kCfgAborted && abort != nullptr && abort->isSet()) {
      read.aborted = true;
      return failed({});
    }
    return failed(exchangeErrorText(error));
  };
  if (auto error = channel.Connect()) return exchangeFailed(*error);
  if (auto error = identifyController(channel, read.identity)) return exchangeFailed(*error);
  if (auto error = channel.ExecuteCommand("filedir")) return exchangeFailed(*error);
  // The reply to "filedir" is only searched for the file name as text.
  if (channel.replyText().find(model::kPrgName) == std::string::npos) {
    return failed(exchange_texts::kNoPrgOnController);
  }
  if (auto error = channel.GetFile(model::kPrgName, filesFolder)) return exchangeFailed(*error);
  const TargetChoice choice = chooseTarget(workingFolder, read.identity);
  if (!choice.chosen) return failed(kNoTarget);
  read.target = *choice.chosen;
  const description::LoadResult loaded = description::loadCatalogue(
      read.target, read.catalogue, [&](std::string_view m) { read.messages.emplace_back(m); });
  if (loaded == description::LoadResult::Aborted) {
    return failed(exchange_texts::kCatalogueAborted);
  }
  // The loader has said why it stopped.
  if (loaded != description::LoadResult::Loaded) return failed({});
  if (auto error = channel.EndExchange()) return exchangeFailed(*error);
  link.Close();
  read.ok = true;
  return read;
}

sl::CfgResult sendConfiguration(sl::AbstractAccess& link, sl::LinkKind kind,
                                const std::filesystem::path& filesFolder,
                                const sysobj::Event* abort) {
  sl::CfgServiceChannel channel(link, kind, abort);
  sl::CfgResult error = channel.Connect();
  // The PRG is sent before the CHK; once any step fails, the later ones are skipped.
  if (!error) error = channel.PutFile(model::kPrgName, filesFolder / model::kPrgName);
  if (!error) error = channel.PutFile(model::kChkName, filesFolder / model::kChkName);
  if (!error) error = channel.EndExchange();
  link.Close();
  return error;
}

}  // namespace kelm::cfgstudio::targets
