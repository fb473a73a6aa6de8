#pragma once
// Values as the kelm-opc command prints and parses them.
#include <string>
#include <string_view>

#include "opcua/encoding/types.h"

namespace kelm::opcua::cli {

// "2.25", "true", "Привет", "[1, 2]", "ns=1;s=A"; DateTime as ISO 8601 UTC.
std::string formatValue(const Variant& v);
std::string typeName(BuiltinType t);
// "Double", "Int32", ...: the built-in type of that name; Null when unknown.
BuiltinType typeFromName(std::string_view name);
// "2026-12-14T14:03:07.042Z" for a DateTime (0 prints as "-").
std::string formatDateTime(DateTime t);

// Text to a scalar of type `t`. False (and a reason) for text that is not a
// value of that type or is out of its range.
bool parseValue(std::string_view text, BuiltinType t, Variant& out, std::string& reason);

}  // namespace kelm::opcua::cli
