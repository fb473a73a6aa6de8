#pragma once
// Tree tables S1..S10: nodes that are either path levels (groups) or items,
// each item with its type, access, instance count and addressing.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "rs485opc/bus/univ_base_type.h"

namespace kelm::rs485 {

inline constexpr UnivBaseType kNoType = static_cast<UnivBaseType>(-1);

struct TreeRecord {
  std::string_view name;  // group name or mnemonic
  std::string_view description;
  std::uint8_t isGroup;
  std::uint8_t readable;
  std::uint8_t writable;
  std::uint8_t reserved1;
  std::uint8_t indexFlag;      // asked with index bytes
  std::uint8_t addressOffset;  // instance k asked at base + k
  std::uint8_t reserved2;
  // Instances; -1 = one instance without number. For a group: the index
  // its indexed children carry.
  std::int32_t count;
  UnivBaseType type;
  std::int32_t parent;  // row of the parent group, -1 = top level
};

struct TreeTable {
  std::string_view name;  // "S1" .. "S10"
  std::span<const TreeRecord> rows;
};

// S1 at index 0 .. S10 at index 9.
extern const std::array<TreeTable, 10> kTreeTables;

}  // namespace kelm::rs485
