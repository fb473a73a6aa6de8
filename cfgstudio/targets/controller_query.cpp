/*
 * Fills a controller identity from the type-code query and the "PLCInfo" reply, writing it only
 * when both succeed and otherwise returning the first channel error.
 */
#include "cfgstudio/targets/controller_query.h"

namespace kelm::cfgstudio::targets {

servicelink::CfgResult identifyController(servicelink::CfgServiceChannel& channel,
                                          ControllerIdentity& identity) {
  std::uint32_t typeCode = 0;
  if (auto error = channel.QueryType(typeCode)) return error;
  if (auto error = channel.ExecuteCommand("PLCInfo")) return error;
  identity = identityFromPlcInfo(channel.replyText());
  identity.typeCode = typeCode;
  return std::nullopt;
}

}  // namespace kelm::cfgstudio::targets
