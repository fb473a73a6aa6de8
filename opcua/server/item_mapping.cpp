/*
 * Translates between toolkit items and OPC UA: VARIANT types become UA built-in types and DataType
 * node ids, OPC DA quality words and read errors become UA status codes, and values are converted
 * in both directions. Reading goes through toUaVariant and statusOfItemRead. Writing goes through
 * fromUaVariant. fromUaVariant first rebuilds the UA scalar as the VARIANT closest to its own type
 * and only then converts it to the item's type.
 */
#include "opcua/server/item_mapping.h"

#include "opcframe/toolkit/toolkit.h"
#include "opcua/encoding/status.h"

namespace kelm::opcua {

// Each integer width keeps its sign, and VT_INT and VT_UINT share the 32-bit types. Any VARIANT
// type not listed falls through to Null, the same as VT_EMPTY.
BuiltinType builtinTypeOf(VarType vt) {
  switch (vt) {
    case VT_I1:
      return BuiltinType::SByte;
    case VT_UI1:
      return BuiltinType::Byte;
    case VT_I2:
      return BuiltinType::Int16;
    case VT_UI2:
      return BuiltinType::UInt16;
    case VT_I4:
    case VT_INT:
      return BuiltinType::Int32;
    case VT_UI4:
    case VT_UINT:
      return BuiltinType::UInt32;
    case VT_I8:
      return BuiltinType::Int64;
    case VT_UI8:
      return BuiltinType::UInt64;
    case VT_R4:
      return BuiltinType::Float;
    case VT_R8:
      return BuiltinType::Double;
    case VT_BOOL:
      return BuiltinType::Boolean;
    case VT_BSTR:
      return BuiltinType::String;
    case VT_EMPTY:
      return BuiltinType::Null;
  }
  return BuiltinType::Null;
}

NodeId dataTypeOf(VarType vt) {
  BuiltinType t = builtinTypeOf(vt);
  // For every built-in type except Null, the enum value itself is the numeric id in namespace 0.
  // Null is replaced by the fixed id 24, so an untyped item still reports a DataType node.
  return NodeId::num(0, t == BuiltinType::Null ? 24u : static_cast<std::uint32_t>(t));
}

StatusCode statusOfItemRead(HRESULT error, std::uint16_t quality) {
  // Quality only matters when the read succeeded. Any error other than the rights error reads as
  // an unknown node.
  if (error == S_OK) return statusOfQuality(quality);
  if (error == opc::OPC_E_BADRIGHTS) return status::BadNotReadable;
  return status::BadNodeIdUnknown;
}

StatusCode statusOfQuality(std::uint16_t quality) {
  // The low two bits are masked off before the match, so quality 0xC3 is handled the same as 192
  // and gives Good.
  switch (quality & 0xFC) {
    case 192:
      return status::Good;
    case 216:
      return 0x00960000;  // GoodLocalOverride
    case 0:
      return status::Bad;
    case 4:
      return status::BadConfigurationError;
    case 8:
      return status::BadNotConnected;
    case 12:
      return status::BadDeviceFailure;
    case 16:
      return status::BadSensorFailure;
    case 20:
      return status::Bad;  // last known value: the value is still delivered
    case 24:
      return status::BadNoCommunication;
    case 28:
      return status::BadOutOfService;
    case 64:
      return status::Uncertain;
    case 68:
      return 0x40900000;  // UncertainLastUsableValue
    case 80:
      return 0x40930000;  // UncertainSensorNotAccurate
    case 84:
      return 0x40940000;  // UncertainEngineeringUnitsExceeded
    case 88:
      return 0x40950000;  // UncertainSubNormal
    default:
      break;
  }
  // Any other code falls back to its top two bits: 0xC0 gives Good, 0x40 gives Uncertain, and
  // anything else gives Bad. For example, 0xE0 masks to 0xE0, matches no case, and its top bits
  // 0xC0 make it Good.
  if ((quality & 0xC0) == 0xC0) return status::Good;
  if ((quality & 0xC0) == 0x40) return status::Uncertain;
  return status::Bad;
}

Variant toUaVariant(const kelm::Variant& v) {
  // t carries the exact built-in width, while the value itself is widened to 64 bits. For example,
  // VT_I2 becomes an Int16 scalar that holds an int64.
  BuiltinType t = builtinTypeOf(v.type());
  switch (v.type()) {
    case VT_EMPTY:
      return {};
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
      return Variant::scalar(t, v.asInt64());
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
      return Variant::scalar(t, v.asUint64());
    case VT_R4:
    case VT_R8:
      return Variant::scalar(t, v.asDouble());
    case VT_BOOL:
      return Variant::boolean(v.asBool());
    case VT_BSTR:
      return Variant::string(v.asString());
  }
  return {};
}

namespace {

// The UA value in the VARIANT type closest to its own type.
bool nativeVariant(const Variant& in, kelm::Variant& out) {
  // Arrays and anything but exactly one value are refused, so fromUaVariant answers
  // BadTypeMismatch for them.
  if (in.isArray || in.values.size() != 1) return false;
  const Scalar& s = in.values.front();
  // The scalar must hold the alternative named here for its built-in type. std::get throws
  // bad_variant_access when it does not.
  auto i = [&] { return std::get<std::int64_t>(s); };
  auto u = [&] { return std::get<std::uint64_t>(s); };
  switch (in.type) {
    case BuiltinType::Boolean:
      out = kelm::Variant::boolean(std::get<bool>(s));
      return true;
    case BuiltinType::SByte:
      out = kelm::Variant::i1(static_cast<std::int8_t>(i()));
      return true;
    case BuiltinType::Byte:
      out = kelm::Variant::ui1(static_cast<std::uint8_t>(u()));
      return true;
    case BuiltinType::Int16:
      out = kelm::Variant::i2(static_cast<std::int16_t>(i()));
      return true;
    case BuiltinType::UInt16:
      out = kelm::Variant::ui2(static_cast<std::uint16_t>(u()));
      return true;
    case BuiltinType::Int32:
      out = kelm::Variant::i4(static_cast<std::int32_t>(i()));
      return true;
    case BuiltinType::UInt32:
      out = kelm::Variant::ui4(static_cast<std::uint32_t>(u()));
      return true;
    case BuiltinType::Int64:
      out = kelm::Variant::i8(i());
      return true;
    case BuiltinType::UInt64:
      out = kelm::Variant::ui8(u());
      return true;
    case BuiltinType::Float:
      // Float travels as a double and is narrowed to float here.
      out = kelm::Variant::r4(static_cast<float>(std::get<double>(s)));
      return true;
    case BuiltinType::Double:
      out = kelm::Variant::r8(std::get<double>(s));
      return true;
    case BuiltinType::String:
      out = kelm::Variant::bstr(std::get<std::string>(s));
      return true;
    default:
      return false;
  }
}

}  // namespace

StatusCode fromUaVariant(const Variant& in, VarType want, kelm::Variant& out) {
  kelm::Variant native;
  // A value that does not match any of these kinds is a type mismatch, before any conversion is
  // tried.
  if (!nativeVariant(in, native)) return status::BadTypeMismatch;
  if (native.type() == want) {
    out = std::move(native);
    return status::Good;
  }
  // Integer widths of the same sign as the item are accepted as long as the
  // value fits; everything else goes through the Automation conversions.
  kelm::Variant converted;
  // A failing changeType also gives BadTypeMismatch, and out keeps its old value on every failing
  // path.
  if (!succeeded(changeType(native, want, converted))) return status::BadTypeMismatch;
  out = std::move(converted);
  return status::Good;
}

}  // namespace kelm::opcua
