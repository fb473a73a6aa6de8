/*
 * Maps UnivBaseType values to and from their names and stored numbers through one name table
 * indexed by enumerator value.
 */
#include "rs485opc/bus/univ_base_type.h"

#include <array>

namespace kelm::rs485 {

namespace {

// The order must follow the enumerator values, because the index is the value and parsing returns
// it.
constexpr std::array<std::string_view, kUnivBaseTypeCount> kNames = {
    "IEEE24", "SDOT",    "TIME",  "BCD_TIME", "U_BCD",   "BCD",   "IEEE32",
    "U_BYTE", "U_SHORT", "U_INT", "S_BYTE",   "S_SHORT", "S_INT", "STR",
};

}  // namespace

std::string_view univBaseTypeName(UnivBaseType type) {
  const auto i = static_cast<std::int32_t>(type);
  if (i < 0 || i >= kUnivBaseTypeCount) return {};
  return kNames[static_cast<std::size_t>(i)];
}

UnivBaseTypeParse parseUnivBaseType(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return {static_cast<UnivBaseType>(i), {}};
  }
  // Any unmatched name, the empty one included, gets this error text.
  return {std::nullopt, std::string(name) + " is not member of enum"};
}

std::optional<UnivBaseType> univBaseTypeFromInt(std::int64_t value) {
  if (value < 0 || value >= kUnivBaseTypeCount) return std::nullopt;
  return static_cast<UnivBaseType>(value);
}

}  // namespace kelm::rs485
