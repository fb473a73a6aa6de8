/*
 * Reads the endpoint's listen address and port, and its security options, from the current user's
 * key under the server's settings root; the command line's --port and --address can override the
 * address and port. Each reader starts from defaults and replaces a field only when its stored
 * value passes the checks. A key that cannot be opened leaves the defaults unchanged. The security
 * reader does not fail on a rejected value but records a message for it, and plainAddress is
 * shared by the registry path and the command-line path.
 */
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
  // A DWORD of 0 or above 65535 leaves the profile's default port; for example, 70000 is ignored.
  if (const auto port = key.readDword("Port"); port && *port >= 1 && *port <= 65535) {
    setting.port = static_cast<std::uint16_t>(*port);
  }
  if (const auto address = key.readString("Address"); address && plainAddress(*address))
    setting.address = *address;
  return setting;
}

namespace {

// The comma-separated items of a list, without surrounding blanks; empty
// items dropped.
std::vector<std::string> listItems(const std::string& text) {
  // Takes one comma at a time and runs once past the last comma so the final item is seen: " a,
  // ,b," gives "a" and "b", and empty text gives nothing.
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    const auto first = item.find_first_not_of(" \t");
    const auto last = item.find_last_not_of(" \t");
    if (first != std::string::npos) items.push_back(item.substr(first, last - first + 1));
    start = end + 1;
  }
  return items;
}

std::string ignored(const char* value, const std::string& why) {
  return std::string("\"") + value + "\" ignored: " + why;
}

}  // namespace

EndpointSecuritySetting readEndpointSecuritySetting(const ServerProfile& profile) {
  EndpointSecuritySetting setting;
  // The defaults are set before the key is opened, so a missing key still offers the four built-in
  // policies.
  setting.policies = listItems(kDefaultSecurityPolicies);
  registry::RegKey key;
  if (key.open(registry::Hive::CurrentUser, profile.settingsKey + "\\" + kEndpointKey,
               registry::Access::Read) != registry::Status::Success)
    return setting;
  if (const auto text = key.readString("SecurityPolicies")) {
    auto items = listItems(*text);
    // A value made only of commas and blanks keeps the defaults and is reported.
    if (items.empty())
      setting.problems.push_back(ignored("SecurityPolicies", "no policy named"));
    else
      setting.policies = std::move(items);
  }
  if (const auto text = key.readString("SecurityModes")) {
    bool sign = false, encrypt = false, understood = true;
    for (const auto& item : listItems(*text)) {
      if (item == "Sign")
        sign = true;
      else if (item == "SignAndEncrypt")
        encrypt = true;
      else
        understood = false;
    }
    // One unknown word rejects the whole value, so "Sign,Encrypt" leaves both modes offered. An
    // empty list is rejected as well, because at least one mode must be named.
    if (understood && (sign || encrypt)) {
      setting.signOffered = sign;
      setting.signAndEncryptOffered = encrypt;
    } else {
      setting.problems.push_back(
          ignored("SecurityModes", "\"" + *text + "\" is not a list of Sign and SignAndEncrypt"));
    }
  }
  // A missing DWORD gives nothing and no problem. A value above 1 gives nothing plus a problem, so
  // the caller's default applies.
  auto flag = [&](const char* name) -> std::optional<bool> {
    const auto value = key.readDword(name);
    if (!value) return std::nullopt;
    if (*value > 1) {
      setting.problems.push_back(ignored(name, "it is 0 or 1, not " + std::to_string(*value)));
      return std::nullopt;
    }
    return *value == 1;
  };
  setting.allowNoneOffLoopback = flag("AllowNoneOffLoopback").value_or(false);
  // Stays nothing when unset, so the endpoint can decide by whether its address is loopback.
  setting.anonymous = flag("Anonymous");
  if (const auto role = key.readString("AnonymousRole")) {
    // The comparison is case-sensitive: "Read" is reported and writing stays allowed.
    if (*role == "read" || *role == "write")
      setting.anonymousMayWrite = *role == "write";
    else
      setting.problems.push_back(
          ignored("AnonymousRole", "it is read or write, not \"" + *role + "\""));
  }
  // An empty string is skipped without a problem; anything that does not start with '/' is
  // reported.
  if (const auto folder = key.readString("PkiFolder"); folder && !folder->empty()) {
    if (folder->front() == '/')
      setting.pkiFolder = *folder;
    else
      setting.problems.push_back(ignored("PkiFolder", "not an absolute path"));
  }
  return setting;
}

bool isLoopbackAddress(const std::string& address) {
  return address == "localhost" || address == "::1" || address == "[::1]" ||
         address.rfind("127.", 0) == 0;
}

bool plainAddress(const std::string& address) {
  if (address.empty()) return false;
  // Rejects space, tab, every other byte up to 0x20, and DEL; bytes above 0x7F pass.
  for (char c : address)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  return true;
}

EndpointArguments parseEndpointArguments(int argc, const char* const* argv,
                                         const EndpointSetting& base) {
  EndpointArguments out;
  EndpointSetting setting = base;
  bool given = false;
  // argv[0] always lands first in rest, because both switch forms require i > 0. A null entry
  // becomes an empty argument.
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    std::string name, value;
    if (i > 0 && (arg == "--port" || arg == "--address")) {
      name = arg;
      if (i + 1 >= argc) {
        out.error = arg + " needs a value";
        return out;
      }
      // The separate-value form takes the next argument whatever it is, so "--port --address"
      // reads "--address" as the port number and fails.
      value = argv[++i];
    } else if (i > 0 && (arg.rfind("--port=", 0) == 0 || arg.rfind("--address=", 0) == 0)) {
      // For example, "--address=::1" splits at the first '=' into the name "--address" and the
      // value "::1".
      name = arg.substr(0, arg.find('='));
      value = arg.substr(arg.find('=') + 1);
    } else {
      out.rest.push_back(arg);
      continue;
    }
    given = true;
    if (name == "--port") {
      unsigned port = 0;
      // The whole text must be digits within range: "4840x" fails the end check, and "0" fails the
      // range check.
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
  // A repeated switch overwrites the earlier one. When only one of the two switches is given, the
  // other field keeps base's value.
  if (given) out.override = setting;
  return out;
}

}  // namespace kelm::opcframe
