/*
 * Keeps one process-wide registry, guarded by a single mutex, that maps simulator kinds to
 * factories and records which simulator names are currently open. Names of the form
 * "sim:kind?options" are split into kind and options. makeSimDevice copies the kind's factory
 * under the lock and calls it after releasing the lock. openSimulator checks the kind and whether
 * the name is busy, builds the device, reserves the name, and then wraps the device in an
 * in-memory port. Closing that port releases the name again.
 */
#include "platform/serial/sim_device.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include "platform/serial/memory_port.h"

namespace kelm::serial {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, SimFactory> factories;
  std::set<std::string> openPorts;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

bool registerSimulator(const std::string& kind, SimFactory factory) {
  // A '?' inside a kind would be cut off by parseSimName, so such a kind could never be opened;
  // ':' is refused as well.
  if (kind.empty() || !factory || kind.find_first_of("?:") != std::string::npos) return false;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.factories.emplace(kind, std::move(factory)).second;
}

bool unregisterSimulator(const std::string& kind) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.factories.erase(kind) > 0;
}

std::vector<std::string> simulatorKinds() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> kinds;
  for (const auto& [kind, factory] : r.factories) kinds.push_back(kind);
  return kinds;
}

std::optional<SimName> parseSimName(std::string_view name) {
  constexpr std::string_view prefix = "sim:";
  // substr clamps its length, so a name shorter than the prefix simply compares unequal.
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  name.remove_prefix(prefix.size());
  const std::size_t q = name.find('?');
  SimName out;
  // With no '?', q is npos and the whole rest becomes the kind. "sim:?x" gives an empty kind and
  // is rejected below.
  out.kind = std::string(name.substr(0, q));
  if (q != std::string_view::npos) out.options = std::string(name.substr(q + 1));
  if (out.kind.empty()) return std::nullopt;
  return out;
}

std::vector<std::string_view> splitSimFields(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  // "a&" yields only "a", because the loop stops once text is empty. "&a" yields "" and "a".
  while (!text.empty()) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return parts;
}

std::vector<SimOption> splitSimOptions(std::string_view text, std::string_view separators) {
  std::vector<SimOption> out;
  while (!text.empty()) {
    const std::size_t cut = text.find_first_of(separators);
    const std::string_view item = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
    if (item.empty()) continue;
    // Only the first '=' splits an item: "k=v=w" gives key "k" and value "v=w". "=x" gives an
    // empty key that is not bare.
    const std::size_t eq = item.find('=');
    SimOption o;
    o.item = item;
    o.key = item.substr(0, eq);
    o.bare = eq == std::string_view::npos;
    if (!o.bare) o.value = item.substr(eq + 1);
    out.push_back(o);
  }
  return out;
}

std::unique_ptr<SimDevice> makeSimDevice(std::string_view name, std::string& error) {
  const std::optional<SimName> parsed = parseSimName(name);
  if (!parsed) {
    error = "not a simulator name: " + std::string(name);
    return nullptr;
  }
  SimFactory factory;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.factories.find(parsed->kind);
    if (it == r.factories.end()) {
      error = "no simulator of kind " + parsed->kind;
      return nullptr;
    }
    // The copy lets the factory run without the lock held. It may call the registry functions, and
    // unregistering the kind meanwhile cannot destroy it.
    factory = it->second;
  }
  std::unique_ptr<SimDevice> device = factory(parsed->options, error);
  if (!device && error.empty()) error = "options refused: " + parsed->options;
  return device;
}

OpenResult openSimulator(std::string_view name, const std::string& portName) {
  OpenResult result;
  const std::optional<SimName> parsed = parseSimName(name);
  if (!parsed) {
    result.status = Status::NotFound;
    return result;
  }
  const std::string shownName = portName.empty() ? std::string(name) : portName;
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    if (!r.factories.count(parsed->kind)) {
      result.status = Status::NotFound;
      return result;
    }
    // The busy check uses the full name, so "sim:echo?a" and "sim:echo?b" can be open at the same
    // time.
    if (r.openPorts.count(std::string(name))) {
      result.systemError = EBUSY;
      result.status = Status::Busy;
      return result;
    }
  }
  std::string error;
  std::unique_ptr<SimDevice> device = makeSimDevice(name, error);
  if (!device) {
    result.status = Status::InvalidSetting;
    return result;
  }
  {
    std::lock_guard lock(r.mutex);
    // The lock was released while the device was built, so a concurrent open of the same name may
    // have won. This insert decides, and the loser's device is dropped.
    if (!r.openPorts.insert(std::string(name)).second) {
      result.systemError = EBUSY;
      result.status = Status::Busy;
      return result;
    }
  }
  auto port = std::make_unique<MemoryPort>(sysobj::systemClock(), shownName);
  port->attach(std::move(device));
  // The name is captured by value so the handler can release it after openSimulator returns.
  port->onClose([device = std::string(name)] {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.openPorts.erase(device);
  });
  result.status = Status::Ok;
  result.port = std::move(port);
  return result;
}

}  // namespace kelm::serial
