#include "opcframe/frame/endpoint_setting.h"

#include <charconv>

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
  if (const auto address = key.readString("Address"); address && plainAddress(*address))
    setting.address = *address;
  return setting;
}

bool plainAddress(const std::string& address) {
  if (address.empty()) return false;
  for (char c : address)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  return true;
}

EndpointArguments parseEndpointArguments(int argc, const char* const* argv,
                                         const EndpointSetting& base) {
  EndpointArguments out;
  EndpointSetting setting = base;
  bool given = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    std::string name, value;
    if (i > 0 && (arg == "--port" || arg == "--address")) {
      name = arg;
      if (i + 1 >= argc) {
        out.error = arg + " needs a value";
        return out;
      }
      value = argv[++i];
    } else if (i > 0 && (arg.rfind("--port=", 0) == 0 || arg.rfind("--address=", 0) == 0)) {
      name = arg.substr(0, arg.find('='));
      value = arg.substr(arg.find('=') + 1);
    } else {
      out.rest.push_back(arg);
      continue;
    }
    given = true;
    if (name == "--port") {
      unsigned port = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size() || port < 1 || port > 65535) {
        out.error = "--port needs a number from 1 to 65535, not \"" + value + "\"";
        return out;
      }
      setting.port = static_cast<std::uint16_t>(port);
    } else {
      if (!plainAddress(value)) {
        out.error = "--address needs an address without blanks";
        return out;
      }
      setting.address = value;
    }
  }
  if (given) out.override = setting;
  return out;
}

}  // namespace kelm::opcframe
