/*
 * Validates a loaded configuration in place. Each line setting is checked against an inclusive
 * range and reset to a fallback when outside it. Any slot whose type, address type or address is
 * invalid is cleared. Every replacement adds one message, which names the value as the registry or
 * the ".oxw" file spells it, depending on SettingNames. The integer fields are handled generically
 * through the LineField table using member pointers. The unsigned period is handled separately.
 */
#include "rs485opc/config/setting_ranges.h"

#include <cstdint>
#include <cstdio>

namespace kelm::rs485 {
namespace {

constexpr int kMaxTypeCode = 35;
constexpr int kMax8BitAddress = 255;
constexpr int kMax11BitAddress = 2047;

// One checked setting: a member pointer into _OneLineCfg, the inclusive range low..high, the
// replacement value, and its name in each source.
template <typename T>
struct LineField {
  const char* registryName;
  const char* oxwName;
  T _OneLineCfg::*member;
  long long low;
  long long high;
  T fallback;
};

constexpr LineField<int> kIntFields[] = {
    {"Used", "used", &_OneLineCfg::used, 0, 1, 0},
    {"Speed", "speed", &_OneLineCfg::speed, 0, 8, 0},
    {"Parity", "parity", &_OneLineCfg::parity, 0, 2, 0},
    {"StopBits", "stopbits", &_OneLineCfg::stopBits, 0, 2, 0},
    {"WaitTime", "wait_time", &_OneLineCfg::waitTime, 0, 300, 10},
    {"Restarts", "restart_cnt", &_OneLineCfg::restarts, 0, 5, 2},
    {"Auto485", "auto_485", &_OneLineCfg::auto485, 0, 1, 0},
    {"Listen", "listen_mode", &_OneLineCfg::listen, 0, 1, 0},
    {"TransmCtrl", "transm_ctrl", &_OneLineCfg::transmCtrl, 0, 1, 0},
    {"DataBits", "DataBits", &_OneLineCfg::dataBits, 0, 1, 0},
    {"UseOldMode", "old_mode", &_OneLineCfg::oldMode, 0, 1, 0},
    {"IsRadio", "is_radio", &_OneLineCfg::isRadio, 0, 1, 0},
    {"AddTimeout", "add_timeout", &_OneLineCfg::addTimeout, 0, 3000, 0},
};
// Kept separate from kIntFields because period is std::uint32_t, not int. It must lie within
// 10..3600000, with 1000 used otherwise.
constexpr LineField<std::uint32_t> kPeriod{"Period", "period", &_OneLineCfg::period,
                                           10,       3600000,  1000};

// Numbers lines from COM1. For example, (0, "speed", 9, 0, 8, 0) gives: COM1: "speed" = 9 is
// outside 0..8, 0 is used.
std::string note(int line, const char* name, long long value, long long low, long long high,
                 long long used) {
  char text[160];
  std::snprintf(text, sizeof text, "COM%d: \"%s\" = %lld is outside %lld..%lld, %lld is used",
                line + 1, name, value, low, high, used);
  return text;
}

std::string slotNote(int line, int slot, const char* what, long long value) {
  char text[160];
  std::snprintf(text, sizeof text, "COM%d: slot %d: %s %lld is not valid, the slot is left empty",
                line + 1, slot, what, value);
  return text;
}

template <typename T>
void enforce(_OneLineCfg& cfg, int line, const LineField<T>& f, SettingNames names,
             std::vector<std::string>& notes) {
  // Widened to long long so that both int and uint32_t values compare correctly against the same
  // bounds.
  const long long value = static_cast<long long>(cfg.*f.member);
  if (value >= f.low && value <= f.high) return;
  notes.push_back(note(line, names == SettingNames::Registry ? f.registryName : f.oxwName, value,
                       f.low, f.high, static_cast<long long>(f.fallback)));
  cfg.*f.member = f.fallback;
}

}  // namespace

std::vector<std::string> enforceSettingRanges(_DriverCfg& cfg, SettingNames names) {
  std::vector<std::string> notes;
  const bool registry = names == SettingNames::Registry;
  if (cfg.showAllPorts != 0 && cfg.showAllPorts != 1) {
    char text[128];
    std::snprintf(text, sizeof text, "\"%s\" = %d is outside 0..1, 0 is used",
                  registry ? "Show_All_Ports" : "show_all_ports", cfg.showAllPorts);
    notes.emplace_back(text);
    cfg.showAllPorts = 0;
  }
  for (int i = 0; i < kLineCount; ++i) {
    _OneLineCfg& line = cfg.lines[static_cast<std::size_t>(i)];
    for (const auto& f : kIntFields) {
      // The file does not carry the data bits.
      if (!registry && f.member == &_OneLineCfg::dataBits) continue;
      enforce(line, i, f, names, notes);
    }
    enforce(line, i, kPeriod, names, notes);
    for (int s = 0; s < kSlotCount; ++s) {
      OneDevCfg& dev = line.devices[static_cast<std::size_t>(s)];
      // A slot with type -1 is skipped whatever its address fields hold.
      if (dev.devType == -1) continue;
      // The cleared form matches each loader's missing-slot value: {-1, -1, -1} from the registry,
      // {0, 0, -1} from the file.
      const OneDevCfg empty = registry ? OneDevCfg{} : OneDevCfg{0, 0, -1};
      // Only the first failing check, in the order type, address type, address, is reported for a
      // slot.
      if (dev.devType < -1 || dev.devType > kMaxTypeCode) {
        notes.push_back(slotNote(i, s, "type", dev.devType));
        dev = empty;
      } else if (dev.adrType != 0 && dev.adrType != 1) {
        notes.push_back(slotNote(i, s, "address type", dev.adrType));
        dev = empty;
      } else if (dev.adr < 0 || dev.adr > (dev.adrType == 1 ? kMax11BitAddress : kMax8BitAddress)) {
        notes.push_back(slotNote(i, s, "address", dev.adr));
        dev = empty;
      }
    }
  }
  return notes;
}

}  // namespace kelm::rs485
