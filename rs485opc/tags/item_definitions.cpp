/*
 * Builds the list of OPC items for one configured instrument: identifier, value type, access
 * rights and initial value for each item. instrumentItems picks the path by family: the counter
 * and the timer relay get fixed item lists named by the CounterItem and RelayItem order, and every
 * other type walks the references from enumerateItems through either its parameter table or its
 * tree table. Each identifier starts with the prefix from instrumentPrefix. Text items start with
 * a placeholder whose number names the builder that made them, so a value still showing it was
 * never replaced.
 */
#include "rs485opc/tags/item_definitions.h"

#include <cstdio>

namespace kelm::rs485 {

namespace {

using enum Family;

// The array position is cast to CounterItem or RelayItem, so the order of names must match the
// enum order.
constexpr std::string_view kCounterItems[] = {
    "DCNT", "DSPD", "DTMR_hrs", "DTMR_minutes", "DTMR_seconds", "DTMR_mseconds", "DTMR_str"};
constexpr std::string_view kRelayItems[] = {"DCUR", "DPRC", "DTME", "COPN", "CSET", "CSTP", "CCLS"};

bool has(const ParamRecord& row, std::uint8_t flag) {
  return (row.flags & flag) != 0;
}

Variant initialValue(VarType type, int placeholder) {
  if (type == VT_BSTR) return Variant::bstr(placeholderText(placeholder));
  return Variant::zeroOf(type);
}

// Which placeholder a table family's text item starts with.
int tablePlaceholder(const InstrumentType& type, int instances) {
  // Single-level gives 1, output module 2 or 3, table A 4, table B 5 or 6 and multi-object 7; the
  // other families fall through to 8, the number also used for counted tree rows.
  switch (type.family) {
    case SingleLevel:
      return 1;
    case OutputModule:
      return instances > 1 ? 2 : 3;
    case TableA:
      return 4;
    case TableB:
      return instances > 1 ? 5 : 6;
    case MultiObject:
      return 7;
    case Counter:
    case TimerRelay:
    case Tree:
      break;
  }
  return 8;
}

// Listen mode removes writing for multi-object and table A/B rows, but single-level and
// output-module rows keep their write right in listen mode.
unsigned tableAccess(const InstrumentType& type, const ParamRecord& row, bool listenMode) {
  const bool readOnly = has(row, kReadOnly);
  switch (type.family) {
    case SingleLevel:
    case OutputModule:
      return readOnly ? kItemRead : kItemRead | kItemWrite;
    case MultiObject:
      // The comparison uses the untrimmed row name, including its trailing blank.
      if (row.name() == "r-S ") {
        // Write-only; a listening line cannot write it, so there it shows
        // what is heard instead of being an item with no rights at all.
        return readOnly || listenMode ? kItemRead : kItemWrite;
      }
      [[fallthrough]];
    case TableA:
    case TableB:
      return readOnly || listenMode ? kItemRead : kItemRead | kItemWrite;
    case Counter:
    case TimerRelay:
    case Tree:
      break;
  }
  return kItemRead;
}

// For example, group G, two instances and instance index 1 give "prefix/G2/name"; with no group
// and one instance the result is "prefix/name". Trimming the whole identifier only removes blanks
// after the row name.
std::string tableItemId(const std::string& prefix, const InstrumentType& type,
                        const ParamTable& table, const ParamRecord& row, int instances,
                        const ItemRef& ref) {
  std::string id = prefix + "/";
  const std::string_view group = table.groupName(row.group);
  if (!group.empty()) id += group;
  if (instances > 1) id += std::to_string(ref.instance + 1);
  if (!group.empty() || instances > 1) id += "/";
  if (ref.regulator > 0 && type.family == MultiObject) {
    id += "Regulator" + std::to_string(ref.regulator) + "/";
  }
  id += row.name();
  return trimTrailingBlanks(std::move(id));
}

// For example, a row whose parent B has parent A, with count 1 and instance index 2, gives
// "prefix/A/B3/name"; the same row with no parent gives "prefix/3/name".
std::string treeItemId(const std::string& prefix, const TreeTable& table, int row, int instance) {
  const auto& record = table.rows[static_cast<std::size_t>(row)];
  // The group levels, built from the item upwards. Parents come from the
  // same table; the walk is bounded in case a table ever points in a circle.
  std::string groups;
  // The walk stops at a negative or out-of-range parent index, or after as many steps as the table
  // has rows, so a cycle ends rather than looping.
  for (int p = record.parent, steps = 0;
       p >= 0 && static_cast<std::size_t>(p) < table.rows.size() &&
       steps < static_cast<int>(table.rows.size());
       p = table.rows[static_cast<std::size_t>(p)].parent, ++steps) {
    // Each parent's name and its slash are put in front, so the topmost group ends up first.
    groups.insert(0, table.rows[static_cast<std::size_t>(p)].name);
    groups.insert(0, 1, '/');
  }
  std::string id = prefix + groups;
  if (record.count >= 1) {
    if (groups.empty()) id += "/";
    id += std::to_string(instance + 1);
  }
  id += "/";
  id += record.name;
  return id;
}

}  // namespace

// For example, line index 4, an 8-bit address and address 3 give "Com5/<path>(8bit adr=3)"; an
// unknown type leaves the path empty.
std::string instrumentPrefix(int lineIndex, int type, int address, bool address11) {
  const InstrumentType* t = instrumentType(type);
  const std::string_view path = t ? t->pathName : std::string_view{};
  char buffer[96];
  const int n =
      std::snprintf(buffer, sizeof buffer, "Com%d/%.*s(%dbit adr=%d)", lineIndex + 1,
                    static_cast<int>(path.size()), path.data(), address11 ? 11 : 8, address);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0u);
}

// Only spaces count as blanks; an empty or all-space string becomes empty.
std::string trimTrailingBlanks(std::string text) {
  const auto last = text.find_last_not_of(' ');
  text.resize(last == std::string::npos ? 0 : last + 1);
  return text;
}

// Table A: value kind 0 is an integer, kind 4 is text when the row has a single instance, and
// everything else is a double.
VarType tableItemType(const InstrumentType& type, const ParamRecord& row, int instances) {
  switch (type.family) {
    case TableA:
      if (row.valueKind == 0) return VT_I4;
      if (row.valueKind == 4 && instances == 1) return VT_BSTR;
      return VT_R8;
    case MultiObject: {
      // Only the low four bits of the value code decide; for example 0x17 gives 7 and so a double.
      const int code = row.valueCode & 0x0F;
      if (code == 5) return VT_BSTR;
      if (code >= 6 && code <= 8) return VT_R8;
      return VT_I4;
    }
    case SingleLevel:
    case OutputModule:
    case TableB:
      if (row.valueCode == 1) return VT_R8;
      if (row.valueCode == 5) return VT_BSTR;
      return VT_I4;
    case Counter:
    case TimerRelay:
    case Tree:
      break;
  }
  return VT_I4;
}

VarType treeItemType(UnivBaseType type) {
  switch (type) {
    case UnivBaseType::IEEE24:
    case UnivBaseType::SDOT:
    case UnivBaseType::IEEE32:
      return VT_R8;
    case UnivBaseType::TIME:
    case UnivBaseType::BCD_TIME:
    case UnivBaseType::STR:
      return VT_BSTR;
    default:
      return VT_I4;
  }
}

std::string placeholderText(int builder) {
  return "????[" + std::to_string(builder) + "]";
}

// Counter and timer-relay types return their fixed lists early; other types use the parameter
// table if one exists, otherwise the tree table, and produce no items if neither exists.
std::vector<ItemSpec> instrumentItems(int lineIndex, const InstrumentSlot& slot, bool listenMode) {
  std::vector<ItemSpec> items;
  const InstrumentType* type = instrumentType(slot.type);
  if (!type) return items;
  const std::string prefix = instrumentPrefix(lineIndex, slot.type, slot.address, slot.address11);

  if (type->family == Counter) {
    for (int i = 0; i < 7; ++i) {
      ItemSpec s;
      s.id = prefix + "/" + std::string(kCounterItems[i]);
      const auto item = static_cast<CounterItem>(i);
      // DCNT and DSPD are integers, DTMR_str is text starting with the timer placeholder, and the
      // other four are doubles.
      s.type = item == CounterItem::DCNT || item == CounterItem::DSPD ? VT_I4
               : item == CounterItem::DTMR_str                        ? VT_BSTR
                                                                      : VT_R8;
      s.initial = s.type == VT_BSTR ? Variant::bstr(std::string(kTimerTextPlaceholder))
                                    : Variant::zeroOf(s.type);
      s.handItem = i;
      items.push_back(std::move(s));
    }
    return items;
  }
  if (type->family == TimerRelay) {
    // In listen mode only the first three items, DCUR, DPRC and DTME, are made; these are the ones
    // that stay read-only, since access gains writing from index 3 on.
    const int count = listenMode ? 3 : 7;
    for (int i = 0; i < count; ++i) {
      ItemSpec s;
      s.id = prefix + "/" + std::string(kRelayItems[i]);
      const auto item = static_cast<RelayItem>(i);
      const bool command =
          item == RelayItem::COPN || item == RelayItem::CSTP || item == RelayItem::CCLS;
      s.type = command ? VT_BOOL : VT_R8;
      s.access = i >= 3 ? kItemRead | kItemWrite : kItemRead;
      s.initial = Variant::zeroOf(s.type);
      // The set point gets a 0..100 analog range.
      if (item == RelayItem::CSET) {
        s.hasRange = true;
        s.low = 0;
        s.high = 100;
      }
      s.handItem = i;
      items.push_back(std::move(s));
    }
    return items;
  }

  const auto refs = enumerateItems(slot.type);
  items.reserve(refs.size());
  if (const ParamTable* table = paramTable(slot.type)) {
    for (const auto& ref : refs) {
      const auto& row = table->rows[static_cast<std::size_t>(ref.row)];
      // The row's instance count shapes its identifier, its type and its placeholder number.
      const int instances = instanceCount(*type, row);
      ItemSpec s;
      s.id = tableItemId(prefix, *type, *table, row, instances, ref);
      s.type = tableItemType(*type, row, instances);
      s.access = tableAccess(*type, row, listenMode);
      s.initial = initialValue(s.type, tablePlaceholder(*type, instances));
      s.ref = ref;
      items.push_back(std::move(s));
    }
  } else if (const TreeTable* tree = treeTable(slot.type)) {
    for (const auto& ref : refs) {
      const auto& row = tree->rows[static_cast<std::size_t>(ref.row)];
      ItemSpec s;
      s.id = treeItemId(prefix, *tree, ref.row, ref.instance);
      s.type = treeItemType(row.type);
      s.access = (row.readable ? kItemRead : 0u) | (row.writable ? kItemWrite : 0u);
      // A tree row that is neither readable nor writable is still shown as readable.
      if (s.access == 0) s.access = kItemRead;
      s.initial = initialValue(s.type, row.count >= 1 ? 8 : 9);
      // Tree items start with quality 8 instead of the default 192.
      s.quality = 8;
      s.ref = ref;
      items.push_back(std::move(s));
    }
  }
  return items;
}

}  // namespace kelm::rs485
