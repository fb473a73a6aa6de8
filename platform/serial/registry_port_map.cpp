/*
 * Keeps the COM port map in the settings registry and publishes the present-ports list there.
 * Loading lays the user hive over the machine hive. Storing writes to the one hive chosen at
 * construction. Registry statuses are folded into serial Status values.
 */
#include "platform/serial/registry_port_map.h"

namespace kelm::serial {

namespace {

void loadHive(registry::Hive hive, std::map<int, std::string>& into) {
  registry::RegKey key;
  // A missing or unreadable key means this hive adds no entries.
  if (key.open(hive, kPortMapKey, registry::Access::Read) != registry::Status::Success) return;
  for (const registry::NamedValue& v : key.values()) {
    const std::optional<int> number = parseComName(v.name);
    const std::optional<std::string> device = v.value.asString();
    // Values that are not strings, are empty, or are not COM names are skipped, so an empty user
    // value does not hide a machine entry.
    if (number && device && !device->empty()) into[*number] = *device;
  }
}

Status toStatus(registry::Status s) {
  switch (s) {
    case registry::Status::Success:
      return Status::Ok;
    case registry::Status::AccessDenied:
      return Status::AccessDenied;
    case registry::Status::Busy:
      return Status::Busy;
    // Any registry status not listed above becomes Failure.
    default:
      return Status::Failure;
  }
}

}  // namespace

std::map<int, std::string> RegistryPortMapStore::load() {
  std::map<int, std::string> entries;
  loadHive(registry::Hive::LocalMachine, entries);
  // The user hive is read second and overwrites the machine's entry for the same number.
  loadHive(registry::Hive::CurrentUser, entries);
  return entries;
}

Status RegistryPortMapStore::store(int number, const std::string& device) {
  if (number < 1 || number > kMaxComNumber) return Status::InvalidSetting;
  registry::RegKey key;
  if (device.empty()) {
    const registry::Status s = key.open(writeHive_, kPortMapKey, registry::Access::Full);
    // A missing key means there is nothing to remove, which counts as success.
    if (s == registry::Status::FileNotFound) return Status::Ok;
    if (s != registry::Status::Success) return toStatus(s);
    const registry::Status d = key.deleteValue(comName(number));
    // A value that is already gone also counts as Ok, so removing twice succeeds.
    return d == registry::Status::FileNotFound ? Status::Ok : toStatus(d);
  }
  const registry::Status s =
      key.open(writeHive_, kPortMapKey, registry::Access::Full, registry::OpenMode::Create);
  if (s != registry::Status::Success) return toStatus(s);
  return toStatus(key.writeString(comName(number), device));
}

Status publishSerialComm(const std::vector<PresentPort>& ports, registry::Hive hive) {
  registry::Batch batch(hive);
  if (batch.status() != registry::Status::Success) return toStatus(batch.status());
  registry::RegKey key;
  registry::Status s =
      key.open(hive, kSerialCommKey, registry::Access::Full, registry::OpenMode::Create);
  if (s != registry::Status::Success) return toStatus(s);
  // Old values are removed first, so ports gone since the last publish disappear from the list.
  for (const std::string& old : key.valueNames()) {
    s = key.deleteValue(old);
    if (s != registry::Status::Success) return toStatus(s);
  }
  for (const PresentPort& p : ports) {
    // The value name is the device path and the data is the COM name, for example "/dev/ttyS0" =
    // "COM1".
    s = key.writeString(p.device, p.name);
    if (s != registry::Status::Success) return toStatus(s);
  }
  // An early return skips commit; on this path the commit result is the final status.
  return toStatus(batch.commit());
}

}  // namespace kelm::serial
