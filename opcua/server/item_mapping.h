#pragma once
// How toolkit items look to OPC UA clients: the built-in type of each
// VARIANT type, the status code of each OPC DA quality, and conversions of
// values both ways.
#include <cstdint>

#include "opcua/encoding/types.h"
#include "platform/variant/variant.h"

namespace kelm::opcua {

// The UA built-in type for a VARIANT type (VT_EMPTY: Null, i.e. BaseDataType).
BuiltinType builtinTypeOf(VarType vt);
// DataType attribute of an item: the built-in type's DataType node.
NodeId dataTypeOf(VarType vt);

// Status code for an OPC DA quality word (the limit bits are ignored).
StatusCode statusOfQuality(std::uint16_t quality);
// Status code of an item read: its quality when the read succeeded;
// BadNotReadable for an item that exists but is write-only; otherwise the
// item is unknown.
StatusCode statusOfItemRead(HRESULT error, std::uint16_t quality);

Variant toUaVariant(const kelm::Variant& v);
// A written UA value as a VARIANT of type `want`: the value's own type first,
// then converted with the Automation rules. BadTypeMismatch when the value
// cannot be had in that type.
StatusCode fromUaVariant(const Variant& in, VarType want, kelm::Variant& out);

}  // namespace kelm::opcua
