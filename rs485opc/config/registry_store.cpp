/*
 * Loads and saves the driver configuration as registry DWORD values through RegKey. Loading starts
 * from a default _DriverCfg, fills in each value that exists, runs enforceSettingRanges with
 * registry names and then assigns the result to the caller's config. Saving creates the keys as
 * needed and writes one line section after another inside a registry::Batch. Any failing step
 * returns its status before commit is reached. Loading reads "UseOldMode", which saving does not
 * write, so that value is only ever loaded.
 */
#include "rs485opc/config/registry_store.h"

#include <string>

#include "rs485opc/config/setting_ranges.h"

namespace kelm::rs485 {
namespace {

using registry::Access;
using registry::Hive;
using registry::OpenMode;
using registry::RegKey;
using registry::Status;

int readInt(const RegKey& key, const std::string& name, int fallback) {
  const auto v = key.readDword(name);
  // Casting the DWORD to int lets negative values round-trip: -1 is stored as 0xFFFFFFFF by
  // writeInt and read back here as -1.
  return v ? static_cast<int>(*v) : fallback;
}

std::string lineSection(int line) {
  return "Line" + std::to_string(line);
}

// No separator is inserted: ("DevType", 5) gives "DevType5".
std::string indexed(const char* name, int slot) {
  return name + std::to_string(slot);
}

Status writeInt(RegKey& key, const std::string& name, int v) {
  return key.writeDword(name, static_cast<std::uint32_t>(v));
}

// Writes the 13 line values, then DevType, AdrType and Adr for each of the 128 slots, and stops at
// the first write that fails, returning its status.
Status saveLine(RegKey& key, const _OneLineCfg& line) {
  const std::pair<const char*, int> values[] = {
      {"Used", line.used},
      {"Speed", line.speed},
      {"Parity", line.parity},
      {"Period", static_cast<int>(line.period)},
      {"Restarts", line.restarts},
      {"StopBits", line.stopBits},
      {"DataBits", line.dataBits},
      {"WaitTime", line.waitTime},
      {"Auto485", line.auto485},
      {"Listen", line.listen},
      {"TransmCtrl", line.transmCtrl},
      {"IsRadio", line.isRadio},
      {"AddTimeout", line.addTimeout},
  };
  for (const auto& [name, v] : values)
    if (const Status s = writeInt(key, name, v); s != Status::Success) return s;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const OneDevCfg& dev = line.devices[static_cast<std::size_t>(slot)];
    for (const auto& [name, v] : {std::pair{"DevType", dev.devType},
                                  std::pair{"AdrType", dev.adrType}, std::pair{"Adr", dev.adr}})
      if (const Status s = writeInt(key, indexed(name, slot), v); s != Status::Success) return s;
  }
  return Status::Success;
}

}  // namespace

Status loadFromRegistry(_DriverCfg& cfg, std::vector<std::string>* notes) {
  _DriverCfg loaded;
  RegKey root;
  const Status opened = root.open(Hive::CurrentUser, kSettingsKey, Access::Read);
  // With no settings key at all, the defaults are returned as a success without a range check.
  if (opened == Status::FileNotFound) {
    cfg = loaded;
    return Status::Success;
  }
  if (opened != Status::Success) return opened;

  RegKey global;
  // If "global" cannot be opened, showAllPorts stays 0.
  if (global.open(root, "global", Access::Read) == Status::Success)
    loaded.showAllPorts = readInt(global, "Show_All_Ports", 0);

  for (int i = 0; i < kLineCount; ++i) {
    _OneLineCfg& line = loaded.lines[static_cast<std::size_t>(i)];
    RegKey key;
    // A line whose section cannot be opened keeps its default settings and empty slots.
    if (key.open(root, lineSection(i), Access::Read) != Status::Success) continue;
    line.used = readInt(key, "Used", 0);
    line.speed = readInt(key, "Speed", 0);
    line.parity = readInt(key, "Parity", 0);
    line.stopBits = readInt(key, "StopBits", 0);
    // Read through int and cast back, so every 32-bit period survives unchanged. Values above
    // 3600000 are then replaced by the range check.
    line.period = static_cast<std::uint32_t>(readInt(key, "Period", 1000));
    line.waitTime = readInt(key, "WaitTime", 10);
    line.restarts = readInt(key, "Restarts", 2);
    line.auto485 = readInt(key, "Auto485", 0);
    line.listen = readInt(key, "Listen", 0);
    line.transmCtrl = readInt(key, "TransmCtrl", 0);
    line.dataBits = readInt(key, "DataBits", 0);
    line.oldMode = readInt(key, "UseOldMode", 0);
    line.isRadio = readInt(key, "IsRadio", 0);
    line.addTimeout = readInt(key, "AddTimeout", 0);
    for (int slot = 0; slot < kSlotCount; ++slot) {
      OneDevCfg& dev = line.devices[static_cast<std::size_t>(slot)];
      // Each slot value falls back to -1 on its own, so a missing DevType leaves the slot empty
      // even if its address values exist.
      dev.devType = readInt(key, indexed("DevType", slot), -1);
      dev.adrType = readInt(key, indexed("AdrType", slot), -1);
      dev.adr = readInt(key, indexed("Adr", slot), -1);
    }
  }
  std::vector<std::string> replaced = enforceSettingRanges(loaded, SettingNames::Registry);
  if (notes) *notes = std::move(replaced);
  cfg = loaded;
  return Status::Success;
}

Status saveToRegistry(const _DriverCfg& cfg) {
  // The batch is opened before any key, and every early return skips batch.commit().
  registry::Batch batch(Hive::CurrentUser);
  if (batch.status() != Status::Success) return batch.status();
  RegKey root;
  if (const Status s = root.open(Hive::CurrentUser, kSettingsKey, Access::Full, OpenMode::Create);
      s != Status::Success)
    return s;
  RegKey global;
  if (const Status s = global.open(root, "global", Access::Full, OpenMode::Create);
      s != Status::Success)
    return s;
  if (const Status s = writeInt(global, "Show_All_Ports", cfg.showAllPorts); s != Status::Success)
    return s;
  for (int i = 0; i < kLineCount; ++i) {
    RegKey key;
    if (const Status s = key.open(root, lineSection(i), Access::Full, OpenMode::Create);
        s != Status::Success)
      return s;
    if (const Status s = saveLine(key, cfg.lines[static_cast<std::size_t>(i)]);
        s != Status::Success)
      return s;
  }
  // The commit's status is the result of the whole save.
  return batch.commit();
}

}  // namespace kelm::rs485
