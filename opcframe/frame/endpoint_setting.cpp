#include "opcframe/frame/endpoint_setting.h"

#include "platform/registry/registry.h"

namespace kelm::opcframe {

EndpointSetting readEndpointSetting(const ServerProfile& profile) {
  EndpointSetting setting;
  setting.port = profile.defaultPort;
  registry::RegKey key;
  if (key.open(registry::Hive::CurrentUser, profile.settingsKey + "\\" + kEndpointKey,
               registry::Access::Read) != registry::Status::Success) {
    return setting;
  }
  if (const auto port = key.readDword("Port"); port && *port >= 1 && *port <= 65535) {
    setting.port = static_cast<std::uint16_t>(*port);
  }
  if (const auto address = key.readString("Address"); address && !address->empty()) {
    bool plain = true;
    for (char c : *address) plain = plain && static_cast<unsigned char>(c) > 0x20 && c != 0x7F;
    if (plain) setting.address = *address;
  }
  return setting;
}

}  // namespace kelm::opcframe
