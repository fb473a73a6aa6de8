/*
 * Maps a link error code to the text shown to the user: the link's own text for a busy port or a
 * socket that cannot be made, and kExchangeFailed for every other code.
 */
#include "cfgstudio/model/exchange_text.h"

#include "servicelink/cfg_service_channel.h"

namespace kelm::cfgstudio::model {

std::string_view exchangeErrorText(int error) {
  namespace sl = servicelink;
  if (error == sl::kCfgPortBusy || error == sl::kCfgNoSocket) return sl::cfgErrorText(error);
  return kExchangeFailed;
}

}  // namespace kelm::cfgstudio::model
