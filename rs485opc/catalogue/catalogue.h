#pragma once
// The instrument types the server knows: names, families, parameter tables,
// address spans, and the order in which a type's table rows become items.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "rs485opc/catalogue/parameter_tables.h"
#include "rs485opc/catalogue/tree_tables.h"

namespace kelm::rs485 {

inline constexpr int kInstrumentTypeCount = 36;

enum class Family {
  TableA,        // types 0, 4, 26
  Counter,       // type 1, hand-written
  TimerRelay,    // type 2, hand-written
  SingleLevel,   // type 3
  TableB,        // types 5..8, 10..12, 14..16, 18..25
  OutputModule,  // type 9
  MultiObject,   // type 13
  Tree,          // types 17, 27..35
};

struct InstrumentType {
  int code;
  std::string_view displayName;
  std::string_view pathName;  // name inside item identifiers
  Family family;
  int table;  // 1..17 for Tn, 1..10 for Sn (tree family), 0 = none
  int addressSpan;
};

// nullptr for a code outside 0..35.
const InstrumentType* instrumentType(int code);

// Empty for a code outside 0..35.
std::string_view displayName(int code);
// First type with this display name; unknown names give 0.
int typeCodeOfDisplayName(std::string_view name);
// Consecutive bus addresses the instrument answers on; 0 for unknown codes.
int addressSpan(int code);

// The parameter table of a table-driven type, the tree table of a tree type.
const ParamTable* paramTable(int code);
const TreeTable* treeTable(int code);

// Instances of a table row for a type (1 for a row that is a single item).
int instanceCount(const InstrumentType& type, const ParamRecord& row);
// Regulators per instance (table T6 rows with kTenWithRegulators), else 0.
int regulatorCount(const InstrumentType& type, const ParamRecord& row);
// Instances of a tree row; 0 for a group.
int instanceCount(const TreeRecord& row);

// One item: its table row, instance (0-based) and regulator (1-based, 0
// when the row has none).
struct ItemRef {
  int row = 0;
  int instance = 0;
  int regulator = 0;
  friend bool operator==(const ItemRef&, const ItemRef&) = default;
};

// The items of a type in order: rows in table order, instances in order,
// regulators of an instance before the next instance. The position is the
// item number. Empty for hand-written types and unknown codes.
std::vector<ItemRef> enumerateItems(int code);

// Bus addressing of instance k of a tree row at base address `base`.
struct TreeRequest {
  int address = 0;
  std::optional<std::uint8_t> index;  // index bytes 0, index
};
TreeRequest treeRequest(const TreeTable& table, int row, int instance, int base);

}  // namespace kelm::rs485
