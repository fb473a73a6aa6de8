/*
 * Keeps the constant list of instrument types, indexed by code, and answers lookups on it: names,
 * address span, and which parameter table (T1..T17) or tree table (S1..S10) a type uses.
 * enumerateItems expands a type's table into items, with instanceCount and regulatorCount deciding
 * per row, from the family and the flag bits, how many items the row yields; an item's position in
 * that list is its item number. treeRequest maps a tree item back to the bus address and optional
 * index bytes used to ask for it.
 */
#include "rs485opc/catalogue/catalogue.h"

#include <array>

namespace kelm::rs485 {

namespace {

using enum Family;

// Entry n must carry code n, because instrumentType indexes by code. The table number is 1-based:
// it names an S table for Tree types, a T table otherwise, and is 0 for the hand-written Counter
// and TimerRelay.
constexpr std::array<InstrumentType, kInstrumentTypeCount> kTypes = {{
    {0, "DV101", "DV101", TableA, 1, 8},
    {1, "DV102", "DV102", Counter, 0, 1},
    {2, "DV103", "DV103", TimerRelay, 0, 1},
    {3, "DV104", "DV104", SingleLevel, 2, 1},
    {4, "DV105", "DV105", TableA, 3, 8},
    {5, "DV106 v1.0015", "DV106v15", TableB, 7, 2},
    {6, "DV107 v1.0015", "DV107v15", TableB, 10, 1},
    {7, "DV108 v1.0015", "DV108v15", TableB, 13, 2},
    {8, "DV109", "DV109", TableB, 16, 1},
    {9, "DV110", "DV110", OutputModule, 5, 8},
    {10, "DV106 v1.0013", "DV106v13", TableB, 8, 1},
    {11, "DV107 v1.0013", "DV107v13", TableB, 11, 1},
    {12, "DV108 v1.0013", "DV108v13", TableB, 14, 1},
    {13, "DV111", "DV111", MultiObject, 6, 8},
    {14, "DV106 v1.0016,1.0018", "DV106v16_18", TableB, 7, 2},
    {15, "DV107 v1.0016,1.0018", "DV107v16_18", TableB, 10, 1},
    {16, "DV108 v1.0016,1.0018", "DV108v16_18", TableB, 13, 2},
    {17, "DV112", "DV112", Tree, 1, 8},
    {18, "DV104 v2.0020", "DV104v2_020", TableB, 17, 1},
    {19, "DV108 v2.0020", "DV108v20", TableB, 15, 2},
    {20, "DV108 v2.0022", "DV108v22", TableB, 15, 2},
    {21, "DV108 v2.0024", "DV108v24", TableB, 15, 2},
    {22, "DV107 v2.0024", "DV107v24", TableB, 12, 1},
    {23, "DV106 v2.0020", "DV106v2_020", TableB, 9, 2},
    {24, "DV106 v2.0022", "DV106v2_022", TableB, 9, 2},
    {25, "DV106 v2.0024", "DV106v2_024", TableB, 9, 2},
    {26, "DV113", "DV113", TableA, 4, 1},
    {27, "UX4M - DV114", "UX4M - DV114", Tree, 2, 1},
    {28, "UX4M - DV115", "UX4M - DV115", Tree, 3, 1},
    {29, "UX4M - DV116", "UX4M - DV116", Tree, 4, 1},
    {30, "UX4M - DV117", "UX4M - DV117", Tree, 5, 1},
    {31, "UX4M - DV118", "UX4M - DV118", Tree, 6, 1},
    {32, "UX4M - DV119", "UX4M - DV119", Tree, 7, 1},
    {33, "UX4M - DV120", "UX4M - DV120", Tree, 8, 1},
    {34, "UX4M - DV121", "UX4M - DV121", Tree, 9, 1},
    {35, "UX4M - DV123", "UX4M - DV123", Tree, 10, 1},
}};

bool has(const ParamRecord& row, std::uint8_t flag) {
  return (row.flags & flag) != 0;
}

}  // namespace

const InstrumentType* instrumentType(int code) {
  if (code < 0 || code >= kInstrumentTypeCount) return nullptr;
  return &kTypes[static_cast<std::size_t>(code)];
}

std::string_view displayName(int code) {
  const auto* type = instrumentType(code);
  return type ? type->displayName : std::string_view{};
}

// The match is exact and case-sensitive; an unknown name returns 0, which is also DV101's code.
int typeCodeOfDisplayName(std::string_view name) {
  for (const auto& type : kTypes) {
    if (type.displayName == name) return type.code;
  }
  return 0;
}

int addressSpan(int code) {
  const auto* type = instrumentType(code);
  return type ? type->addressSpan : 0;
}

const ParamTable* paramTable(int code) {
  const auto* type = instrumentType(code);
  // Tree types are excluded because their number points into the S tables; type 5, table 7, gives
  // kParamTables[6].
  if (!type || type->table == 0 || type->family == Tree) return nullptr;
  return &kParamTables[static_cast<std::size_t>(type->table - 1)];
}

const TreeTable* treeTable(int code) {
  const auto* type = instrumentType(code);
  if (!type || type->family != Tree) return nullptr;
  return &kTreeTables[static_cast<std::size_t>(type->table - 1)];
}

int instanceCount(const InstrumentType& type, const ParamRecord& row) {
  switch (type.family) {
    case TableA:
      if (!has(row, kPerChannel)) return 1;
      // Only TableA per-channel rows that also carry kTwoByIndex, on a type other than DV101, give
      // 12 (type 26's Tin.C, flags 0x05); on type 0 every per-channel row gives 8.
      if (type.code != 0 && has(row, kTwoByIndex)) return 12;
      return 8;
    case OutputModule:
      return has(row, kPerChannel) ? 8 : 1;
    case MultiObject:
      // Checked before kPerChannel, so a row with both bits gives 2; T6's rEAd, 0x12, is
      // by-address and read-only and gives 2.
      if (has(row, kByAddress) || has(row, kTwoObjects)) return 2;
      if (has(row, kPerChannel)) return 8;
      if (has(row, kTenObjects) || has(row, kTenWithRegulators)) return 10;
      return 1;
    case TableB:
      return has(row, kTwoByIndex) || has(row, kByAddress) ? 2 : 1;
    case SingleLevel:
    case Counter:
    case TimerRelay:
    case Tree:
      break;
  }
  return 1;
}

int regulatorCount(const InstrumentType& type, const ParamRecord& row) {
  if (type.family != MultiObject) return 0;
  // Rows counted as 2 or 8 instances never get regulators; LF.LU, flags 0x80, gets 10 instances of
  // 2 regulators, 20 items.
  if (has(row, kByAddress) || has(row, kTwoObjects) || has(row, kPerChannel)) return 0;
  return has(row, kTenWithRegulators) ? 2 : 0;
}

int instanceCount(const TreeRecord& row) {
  if (row.isGroup) return 0;
  return row.count < 1 ? 1 : row.count;
}

std::vector<ItemRef> enumerateItems(int code) {
  std::vector<ItemRef> items;
  const auto* type = instrumentType(code);
  if (!type) return items;
  if (const auto* table = paramTable(code)) {
    for (std::size_t r = 0; r < table->rows.size(); ++r) {
      const auto& row = table->rows[r];
      const int instances = instanceCount(*type, row);
      const int regulators = regulatorCount(*type, row);
      for (int k = 0; k < instances; ++k) {
        if (regulators == 0) {
          items.push_back({static_cast<int>(r), k, 0});
          continue;
        }
        for (int reg = 1; reg <= regulators; ++reg) items.push_back({static_cast<int>(r), k, reg});
      }
    }
  } else if (const auto* tree = treeTable(code)) {
    // Group rows yield no items but keep their row number, so ItemRef.row is always the tree row
    // index.
    for (std::size_t r = 0; r < tree->rows.size(); ++r) {
      const int instances = instanceCount(tree->rows[r]);
      for (int k = 0; k < instances; ++k) items.push_back({static_cast<int>(r), k, 0});
    }
  }
  return items;
}

TreeRequest treeRequest(const TreeTable& table, int row, int instance, int base) {
  TreeRequest request{base, std::nullopt};
  if (row < 0 || static_cast<std::size_t>(row) >= table.rows.size()) return request;
  const auto& record = table.rows[static_cast<std::size_t>(row)];
  // Instance k goes to base + k: base 16, instance 3 gives 19.
  if (record.addressOffset) request.address = base + instance;
  if (record.indexFlag) {
    // An indexed row with a count sends its instance as index; one with a count below 1 is a
    // single item that sends its parent group's count, e.g. 8 for SP.Lu. An out-of-range parent
    // leaves no index.
    if (record.count >= 1) {
      request.index = static_cast<std::uint8_t>(instance);
    } else if (record.parent >= 0 && static_cast<std::size_t>(record.parent) < table.rows.size()) {
      request.index =
          static_cast<std::uint8_t>(table.rows[static_cast<std::size_t>(record.parent)].count);
    }
  }
  return request;
}

}  // namespace kelm::rs485
