/*
 * Maps COM names to Linux devices and finds which serial devices and ports exist. A process-wide
 * store, created on first use behind a mutex, holds the persistent map. effectivePortMap lays the
 * environment override over that store, and resolvePortName, presentPorts and unmappedDevices all
 * read this merged view. Discovery walks the dev and sys trees named in DeviceRoots. It compares
 * paths after symlink resolution, so a by-id link and the node it points at count as one device.
 */
#include "platform/serial/port_map.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/serial/registry_port_map.h"

namespace kelm::serial {

namespace fs = std::filesystem;

namespace {

// Guards only creating and replacing the store in the slot; calls on the store itself happen after
// the lock is released.
std::mutex storeMutex;
// A function-local static, so the slot exists at first use whatever the order of static
// initialisation.
std::unique_ptr<PortMapStore>& storeSlot() {
  static std::unique_ptr<PortMapStore> store;
  return store;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool isSimulatorName(std::string_view device) {
  return startsWith(device, "sim:");
}

// Resolves links so that a by-id link and its /dev node compare equal; when resolution fails, for
// example on a path that does not exist, the path is returned as given, so it still matches
// itself.
std::string canonical(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::canonical(path, ec);
  return ec ? path : p.string();
}

// "ttyS12" -> 12 for names of the form prefix + digits.
std::optional<int> numberAfter(std::string_view name, std::string_view prefix) {
  // The bare prefix ("ttyS") yields nothing: at least one digit must follow.
  if (!startsWith(name, prefix) || name.size() == prefix.size()) return std::nullopt;
  int n = 0;
  for (char c : name.substr(prefix.size())) {
    // Stopping once n passes 100000 keeps the next multiply-add inside int; any non-digit, as in
    // "ttyS1a", rejects the whole name.
    if (c < '0' || c > '9' || n > 100000) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// A ttyS node exists for every possible UART; sysfs tells whether one is
// really there (type 0 = no UART).
bool isRealUart(const DeviceRoots& roots, const std::string& ttyName) {
  // For "ttyS0" this reads <sys>/class/tty/ttyS0/type; a missing or unreadable file counts as no
  // UART.
  std::ifstream in(roots.sys + "/class/tty/" + ttyName + "/type");
  int type = 0;
  return in && (in >> type) && type != 0;
}

}  // namespace

Status MemoryPortMapStore::store(int number, const std::string& device) {
  // The same range that parseComName accepts, so only numbers a COM name can produce are stored.
  if (number < 1 || number > kMaxComNumber) return Status::InvalidSetting;
  if (device.empty())
    entries_.erase(number);
  else
    entries_[number] = device;
  return Status::Ok;
}

PortMapStore& portMapStore() {
  std::lock_guard lock(storeMutex);
  auto& slot = storeSlot();
  // With no store set, the first call creates a registry-backed store, and later calls return that
  // same one.
  if (!slot) slot = std::make_unique<RegistryPortMapStore>();
  return *slot;
}

void setPortMapStore(std::unique_ptr<PortMapStore> store) {
  std::lock_guard lock(storeMutex);
  storeSlot() = std::move(store);
}

std::optional<int> parseComName(std::string_view name) {
  // Removes the four-character "\\.\" device prefix, so "\\.\COM3" is checked as "COM3".
  if (startsWith(name, "\\\\.\\")) name.remove_prefix(4);
  // Lengths 4 to 6 leave room for "COM" plus one to three digits.
  if (name.size() < 4 || name.size() > 6) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    // OR-ing with 0x20 lowers ASCII capitals, so "COM", "com" and "Com" all match.
    const char c = static_cast<char>(name[i] | 0x20);
    if (c != "com"[i]) return std::nullopt;
  }
  // A leading zero is refused, so "COM03" does not alias COM3 and "COM0" never parses.
  if (name[3] == '0') return std::nullopt;
  int n = 0;
  for (char c : name.substr(3)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  // "COM999" reaches 999 in the loop and is refused here, as is anything above kMaxComNumber.
  if (n < 1 || n > kMaxComNumber) return std::nullopt;
  return n;
}

std::string comName(int number) {
  return "COM" + std::to_string(number);
}

std::map<int, std::string> parsePortMapOverride(std::string_view text) {
  std::map<int, std::string> out;
  while (!text.empty()) {
    // find gives npos when no ';' remains, and min clamps it to the size, so the last entry runs
    // to the end of the text.
    const std::size_t end = std::min(text.find(';'), text.size());
    const std::string_view entry = text.substr(0, end);
    // Skips the ';' only when one was found; otherwise the whole rest is consumed and the loop
    // ends.
    text.remove_prefix(end == text.size() ? end : end + 1);
    const std::size_t eq = entry.find('=');
    // Entries without '=' are skipped. For example, "COM3=/dev/pts/4;junk;COM5=" yields {3:
    // "/dev/pts/4", 5: ""}, and a later entry for the same number replaces an earlier one.
    if (eq == std::string_view::npos) continue;
    const std::optional<int> number = parseComName(entry.substr(0, eq));
    if (number) out[*number] = std::string(entry.substr(eq + 1));
  }
  return out;
}

std::map<int, std::string> effectivePortMap(PortMapStore& store) {
  std::map<int, std::string> map = store.load();
  // The environment is read on every call, so a variable changed while the process runs takes
  // effect at the next resolve.
  if (const char* env = std::getenv(kPortMapEnvironment)) {
    // An empty device in the override hides a stored entry.
    for (auto& [number, device] : parsePortMapOverride(env)) {
      if (device.empty())
        map.erase(number);
      else
        map[number] = device;
    }
  }
  return map;
}

std::string resolvePortName(std::string_view name, PortMapStore& store) {
  const std::optional<int> number = parseComName(name);
  if (!number) return std::string(name);
  const std::map<int, std::string> map = effectivePortMap(store);
  if (auto it = map.find(*number); it != map.end()) return it->second;
  // Unmapped COM numbers count from 1 and ttyS nodes from 0: COM1 becomes /dev/ttyS0.
  return "/dev/ttyS" + std::to_string(*number - 1);
}

std::string resolvePortName(std::string_view name) {
  return resolvePortName(name, portMapStore());
}

std::vector<std::string> discoverSerialDevices(const DeviceRoots& roots) {
  std::vector<std::string> found;
  std::set<std::string> covered;  // nodes already named by a stable by-id link
  std::error_code ec;

  std::vector<std::string> byId;
  // With an error code, a missing by-id directory gives an empty range instead of throwing.
  for (const auto& entry : fs::directory_iterator(roots.dev + "/serial/by-id", ec)) {
    std::error_code exists;
    // exists follows the link, so a link whose target is gone fails here.
    if (!fs::exists(entry.path(), exists)) continue;  // dangling link
    byId.push_back(entry.path().string());
  }
  std::sort(byId.begin(), byId.end());
  // By-id links come first in the result, and their targets are recorded so the raw nodes behind
  // them are not listed twice.
  for (const std::string& link : byId) {
    covered.insert(canonical(link));
    found.push_back(link);
  }

  std::vector<std::string> nodes;
  for (const auto& entry : fs::directory_iterator(roots.dev, ec)) {
    const std::string file = entry.path().filename().string();
    // "ttyUSB0" and "ttyACM1" qualify; "ttyUSB" or "ttyUSBx" do not, because numberAfter requires
    // digits only.
    const bool usb = numberAfter(file, "ttyUSB") || numberAfter(file, "ttyACM");
    const bool uart = numberAfter(file, "ttyS") && isRealUart(roots, file);
    if (!usb && !uart) continue;
    // Skips a node already reached through a by-id link.
    if (covered.count(canonical(entry.path().string()))) continue;
    nodes.push_back(entry.path().string());
  }
  std::sort(nodes.begin(), nodes.end());
  found.insert(found.end(), nodes.begin(), nodes.end());
  return found;
}

std::vector<PresentPort> presentPorts(PortMapStore& store, const DeviceRoots& roots) {
  const std::map<int, std::string> map = effectivePortMap(store);
  std::vector<PresentPort> ports;
  for (const auto& [number, device] : map) {
    std::error_code ec;
    // Simulator names are not files, so they count as present without a filesystem check; a mapped
    // path that does not exist is left out.
    if (isSimulatorName(device) || fs::exists(device, ec))
      ports.push_back({number, comName(number), device, true});
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(roots.dev, ec)) {
    const std::string file = entry.path().filename().string();
    const std::optional<int> index = numberAfter(file, "ttyS");
    // ttyS index n becomes COM(n+1), so ttyS254 gives COM255 and ttyS255 is skipped. A mapped
    // number hides the ttyS that would otherwise claim it.
    if (!index || *index + 1 > kMaxComNumber || map.count(*index + 1)) continue;
    if (!isRealUart(roots, file)) continue;
    ports.push_back({*index + 1, comName(*index + 1), entry.path().string(), false});
  }
  // Mapped entries and found UARTs were appended in two runs; sorting interleaves them by COM
  // number.
  std::sort(ports.begin(), ports.end(),
            [](const PresentPort& a, const PresentPort& b) { return a.number < b.number; });
  return ports;
}

std::vector<std::string> unmappedDevices(PortMapStore& store, const DeviceRoots& roots) {
  std::set<std::string> used;
  for (const PresentPort& p : presentPorts(store, roots))
    if (!isSimulatorName(p.device)) used.insert(canonical(p.device));
  std::vector<std::string> out;
  for (const std::string& device : discoverSerialDevices(roots))
    if (!used.count(canonical(device))) out.push_back(device);
  return out;
}

}  // namespace kelm::serial
