#pragma once
// The configurator's two exchanges with a controller, shared by the window
// program and kelm-cfg: the read at start (who the controller is, its
// "DEFAULT.PRG", the target that fits it and that target's module
// catalogue) and the write-back of "DEFAULT.PRG" with its "DEFAULT.CHK".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfgstudio/description/catalogue.h"
#include "cfgstudio/model/exchange_text.h"
#include "cfgstudio/targets/target_files.h"
#include "platform/sysobj/event.h"
#include "servicelink/cfg_service_channel.h"

namespace kelm::cfgstudio::targets {

namespace exchange_texts {
inline constexpr std::string_view kNoPrgOnController = "На ПЛК нет файла конфигурации DEFAULT.PRG.";
inline constexpr std::string_view kCatalogueAborted =
    "Загрузка описаний модулей прервана: в строке SubModul, Param или Sysvar не хватает "
    "нужной части.";
inline constexpr std::string_view kRestartNeeded =
    "Изменения в конфигурации контроллера вступят в силу только после его перезагрузки.\n"
    "Для перезагрузки контроллера необходимо нажать кнопку \"Сброс\" на передней панели "
    "контроллера.";
}  // namespace exchange_texts

struct ControllerRead {
  bool ok = false;
  bool aborted = false;  // the abort event ended it; nothing to tell the user
  // What the user is told, in order: the catalogue loader's messages and,
  // on failure, why the read failed.
  std::vector<std::string> messages;
  ControllerIdentity identity;
  std::filesystem::path target;
  description::ModuleCatalogue catalogue;
};

// Connects, asks the controller who it is, fetches "DEFAULT.PRG" into
// `filesFolder`, chooses the target from `workingFolder`'s "Targets" and the
// target registry and loads its catalogue, then ends the exchange. The link
// is closed on every path.
ControllerRead readController(servicelink::AbstractAccess& link, servicelink::LinkKind kind,
                              const std::filesystem::path& workingFolder,
                              const std::filesystem::path& filesFolder,
                              const sysobj::Event* abort = nullptr);

// Sends `filesFolder`'s "DEFAULT.PRG" and "DEFAULT.CHK" and ends the
// exchange; the link is closed on every path. Empty on success, otherwise
// the error number.
servicelink::CfgResult sendConfiguration(servicelink::AbstractAccess& link,
                                         servicelink::LinkKind kind,
                                         const std::filesystem::path& filesFolder,
                                         const sysobj::Event* abort = nullptr);

}  // namespace kelm::cfgstudio::targets
