#pragma once
// Parameter tables T1..T17 of the table-driven instruments: fixed 116-byte
// records and, per table, a list of 15-byte group names.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelm::rs485 {

struct ParamRecord {
  char shortName[20];      // English short name (informational)
  char mnemonic[9];        // as sent on the bus, blanks significant
  char description[83];    // Russian description
  std::uint8_t valueCode;  // meaning per family
  std::uint8_t valueKind;  // meaning per family
  std::uint8_t flags;      // ParamFlag bits
  std::uint8_t group;      // 0 = none, n = n-th entry of the group list

  std::string_view name() const { return mnemonic; }
};
static_assert(sizeof(ParamRecord) == 116);

// Attribute flags of a record.
enum ParamFlag : std::uint8_t {
  kPerChannel = 0x01,  // one instance per channel
  kReadOnly = 0x02,
  kTwoByIndex = 0x04,         // two instances told apart by index bytes
  kAlwaysIndexZero = 0x08,    // asked with index bytes 0, 0
  kByAddress = 0x10,          // instances at base address + k
  kTwoObjects = 0x20,         // table T6: two instances
  kTenObjects = 0x40,         // table T6: ten instances
  kTenWithRegulators = 0x80,  // table T6: ten instances, two regulators each
};

inline constexpr std::size_t kGroupNameSize = 15;

struct ParamTable {
  std::string_view name;  // "T1" .. "T17"
  std::span<const ParamRecord> rows;
  std::span<const char[kGroupNameSize]> groups;

  // Name of group n (1-based); empty for 0 or a number past the list.
  std::string_view groupName(int n) const {
    if (n < 1 || static_cast<std::size_t>(n) > groups.size()) return {};
    return groups[static_cast<std::size_t>(n) - 1];
  }
};

// T1 at index 0 .. T17 at index 16.
extern const std::array<ParamTable, 17> kParamTables;

}  // namespace kelm::rs485
