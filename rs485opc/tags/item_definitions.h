#pragma once
// The OPC items of one configured instrument: identifiers, canonical types,
// access rights and initial values, in the catalogue's item order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/variant/variant.h"
#include "rs485opc/catalogue/catalogue.h"

namespace kelm::rs485 {

inline constexpr unsigned kItemRead = 1;
inline constexpr unsigned kItemWrite = 2;

inline constexpr std::string_view kStatusItemId = "Status/active";
inline constexpr std::string_view kTimerTextPlaceholder = "xxxxx:xx:xx:xx";

// An instrument slot of a line's configuration; type -1 is an empty slot.
struct InstrumentSlot {
  int type = -1;
  int address = 0;
  bool address11 = false;
};

// Items of the hand-written counter (type 1) and timer relay (type 2).
enum class CounterItem {
  DCNT,
  DSPD,
  DTMR_hrs,
  DTMR_minutes,
  DTMR_seconds,
  DTMR_mseconds,
  DTMR_str
};
enum class RelayItem { DCUR, DPRC, DTME, COPN, CSET, CSTP, CCLS };

struct ItemSpec {
  std::string id;
  VarType type = VT_EMPTY;
  unsigned access = kItemRead;
  Variant initial;
  std::uint16_t quality = 192;
  bool hasRange = false;  // analog range low..high
  double low = 0;
  double high = 0;
  // Table and tree items: row, instance and regulator. Hand-written items:
  // the CounterItem or RelayItem in `handItem`.
  ItemRef ref;
  int handItem = -1;
};

// "Com%d/%s(%dbit adr=%d)".
std::string instrumentPrefix(int lineIndex, int type, int address, bool address11);

// Everything up to the last character that is not a blank.
std::string trimTrailingBlanks(std::string text);

// The items of an instrument on a line; empty for an empty slot or an
// unknown type. In listen mode the line is only listened to.
std::vector<ItemSpec> instrumentItems(int lineIndex, const InstrumentSlot& slot, bool listenMode);

// Canonical types per family.
VarType tableItemType(const InstrumentType& type, const ParamRecord& row, int instances);
VarType treeItemType(UnivBaseType type);

// The placeholder text items start with, by the builder that made them.
std::string placeholderText(int builder);

}  // namespace kelm::rs485
