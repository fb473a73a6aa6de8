#pragma once
// Parameter types of the table-driven instruments, by number and by the
// name the catalogue and the configuration use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelm::rs485 {

enum class UnivBaseType : std::int32_t {
  IEEE24 = 0,
  SDOT = 1,
  TIME = 2,
  BCD_TIME = 3,
  U_BCD = 4,
  BCD = 5,
  IEEE32 = 6,
  U_BYTE = 7,
  U_SHORT = 8,
  U_INT = 9,
  S_BYTE = 10,
  S_SHORT = 11,
  S_INT = 12,
  STR = 13,
};

inline constexpr int kUnivBaseTypeCount = 14;

// "IEEE24", "SDOT", ...; empty for a number outside the enumeration.
std::string_view univBaseTypeName(UnivBaseType type);

struct UnivBaseTypeParse {
  std::optional<UnivBaseType> type;
  std::string error;  // "<name> is not member of enum" when type is empty
};

// Exact, case-sensitive match of a name.
UnivBaseTypeParse parseUnivBaseType(std::string_view name);

// A stored number, if it names a member.
std::optional<UnivBaseType> univBaseTypeFromInt(std::int64_t value);

}  // namespace kelm::rs485
