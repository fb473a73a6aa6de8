/*
 * Converts between command-line text and OPC UA Variant values. parseValue turns text into a
 * scalar of a requested boolean, integer, floating or string type, checking its range. formatValue
 * prints a scalar or each array element through formatScalar according to the variant's type.
 * typeName and typeFromName map built-in types to and from their names through one shared table.
 * DateTime values print through the platform FILETIME conversion.
 */
#include "tools/kelm-opc/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "opcua/encoding/status.h"
#include "platform/variant/filetime.h"

namespace kelm::opcua::cli {

namespace {

struct TypeName {
  BuiltinType type;
  const char* name;
};

// One table serves both directions. Types missing from it print as "Type" plus their number, and
// names missing from it parse as Null.
constexpr TypeName kTypeNames[] = {
    {BuiltinType::Boolean, "Boolean"},
    {BuiltinType::SByte, "SByte"},
    {BuiltinType::Byte, "Byte"},
    {BuiltinType::Int16, "Int16"},
    {BuiltinType::UInt16, "UInt16"},
    {BuiltinType::Int32, "Int32"},
    {BuiltinType::UInt32, "UInt32"},
    {BuiltinType::Int64, "Int64"},
    {BuiltinType::UInt64, "UInt64"},
    {BuiltinType::Float, "Float"},
    {BuiltinType::Double, "Double"},
    {BuiltinType::String, "String"},
    {BuiltinType::DateTimeType, "DateTime"},
    {BuiltinType::Guid, "Guid"},
    {BuiltinType::ByteString, "ByteString"},
    {BuiltinType::NodeId, "NodeId"},
    {BuiltinType::StatusCodeType, "StatusCode"},
    {BuiltinType::QualifiedName, "QualifiedName"},
    {BuiltinType::LocalizedText, "LocalizedText"},
    {BuiltinType::ExtensionObject, "ExtensionObject"},
};

// Reads the Scalar alternative that the built-in type implies. All signed integers share int64_t,
// unsigned integers and StatusCode share uint64_t, and Float and Double are both held as double.
// std::get throws if the Scalar holds a different alternative.
std::string formatScalar(BuiltinType t, const Scalar& s) {
  switch (t) {
    case BuiltinType::Boolean:
      return std::get<bool>(s) ? "true" : "false";
    case BuiltinType::SByte:
    case BuiltinType::Int16:
    case BuiltinType::Int32:
    case BuiltinType::Int64:
      return std::to_string(std::get<std::int64_t>(s));
    case BuiltinType::Byte:
    case BuiltinType::UInt16:
    case BuiltinType::UInt32:
    case BuiltinType::UInt64:
      return std::to_string(std::get<std::uint64_t>(s));
    case BuiltinType::StatusCodeType:
      return status::name(static_cast<StatusCode>(std::get<std::uint64_t>(s)));
    case BuiltinType::Float: {
      char buf[32];
      // Float is printed with 7 significant digits because it was rounded to float and widened; %g
      // drops trailing zeros, so 1.5 prints as 1.5.
      std::snprintf(buf, sizeof buf, "%.7g", std::get<double>(s));
      return buf;
    }
    case BuiltinType::Double: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.15g", std::get<double>(s));
      return buf;
    }
    case BuiltinType::String:
    case BuiltinType::XmlElement:
      return std::get<std::string>(s);
    case BuiltinType::DateTimeType:
      return formatDateTime(std::get<std::int64_t>(s));
    case BuiltinType::NodeId:
    case BuiltinType::ExpandedNodeId:
      return toString(std::get<NodeId>(s));
    case BuiltinType::QualifiedName: {
      const auto& q = std::get<QualifiedName>(s);
      // Names in namespace 0 print bare; others print as ns:name, for example 2:Temperature.
      return q.ns == 0 ? q.name : std::to_string(q.ns) + ":" + q.name;
    }
    case BuiltinType::LocalizedText:
      return std::get<LocalizedText>(s).text;
    case BuiltinType::ByteString:
      // Only the length is printed, never the content: 16 bytes print as <16 bytes>.
      return "<" + std::to_string(std::get<std::string>(s).size()) + " bytes>";
    case BuiltinType::ExtensionObject:
      return "<structure " + toString(std::get<ExtensionObject>(s).typeId) + ">";
    default:
      return "?";
  }
}

template <typename T>
bool parseNumber(std::string_view text, T& out) {
  // Succeeds only when from_chars consumes the whole text without error. "12abc" stops at 'a',
  // values past the type's range fail with result_out_of_range, and a leading '+' or space is not
  // accepted.
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && !text.empty();
}

}  // namespace

std::string typeName(BuiltinType t) {
  for (const auto& n : kTypeNames)
    if (n.type == t) return n.name;
  // Null has no table entry, so it is named here; any other unlisted type prints as Type followed
  // by its enum value.
  return t == BuiltinType::Null ? "Null" : "Type" + std::to_string(static_cast<int>(t));
}

BuiltinType typeFromName(std::string_view name) {
  for (const auto& n : kTypeNames)
    if (name == n.name) return n.type;
  return BuiltinType::Null;
}

std::string formatDateTime(DateTime t) {
  // Zero or negative means no time and prints "-". Positive values are taken as FILETIME ticks and
  // broken into calendar fields, including milliseconds.
  if (t <= 0) return "-";
  SystemTime s = toSystemTime(FileTime{static_cast<std::uint64_t>(t)});
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", s.year, s.month, s.day,
                s.hour, s.minute, s.second, s.milliseconds);
  return buf;
}

std::string formatValue(const Variant& v) {
  if (v.isNull()) return "(null)";
  // A scalar with no stored value also prints (null); an empty array prints [].
  if (!v.isArray) return v.values.empty() ? "(null)" : formatScalar(v.type, v.values.front());
  std::string out = "[";
  for (std::size_t i = 0; i < v.values.size(); ++i) {
    if (i) out += ", ";
    out += formatScalar(v.type, v.values[i]);
  }
  return out + "]";
}

bool parseValue(std::string_view text, BuiltinType t, Variant& out, std::string& reason) {
  // Both lambdas write this call's out and reason and tag the value with the requested type t. For
  // example, "128" as SByte parses but exceeds 127 and gives "not an integer from -128 to 127".
  auto signedRange = [&](std::int64_t lo, std::int64_t hi) {
    std::int64_t v = 0;
    if (!parseNumber(text, v) || v < lo || v > hi) {
      reason = "not an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
      return false;
    }
    out = Variant::scalar(t, v);
    return true;
  };
  auto unsignedRange = [&](std::uint64_t hi) {
    // Parsing into uint64_t already refuses "-1", because from_chars takes no minus sign for
    // unsigned types.
    std::uint64_t v = 0;
    if (!parseNumber(text, v) || v > hi) {
      reason = "not an integer from 0 to " + std::to_string(hi);
      return false;
    }
    out = Variant::scalar(t, v);
    return true;
  };
  switch (t) {
    case BuiltinType::Boolean:
      // Only true, false, 1 and 0 are accepted, case-sensitively, so "yes" and "True" fail.
      if (text == "true" || text == "1") {
        out = Variant::boolean(true);
        return true;
      }
      if (text == "false" || text == "0") {
        out = Variant::boolean(false);
        return true;
      }
      reason = "not true or false";
      return false;
    case BuiltinType::SByte:
      return signedRange(-128, 127);
    case BuiltinType::Int16:
      return signedRange(-32768, 32767);
    case BuiltinType::Int32:
      return signedRange(std::numeric_limits<std::int32_t>::min(),
                         std::numeric_limits<std::int32_t>::max());
    case BuiltinType::Int64:
      return signedRange(std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max());
    case BuiltinType::Byte:
      return unsignedRange(255);
    case BuiltinType::UInt16:
      return unsignedRange(65535);
    case BuiltinType::UInt32:
      return unsignedRange(std::numeric_limits<std::uint32_t>::max());
    case BuiltinType::UInt64:
      return unsignedRange(std::numeric_limits<std::uint64_t>::max());
    case BuiltinType::Float:
    case BuiltinType::Double: {
      double v = 0;
      // from_chars accepts nan and inf for double; isfinite turns them away.
      if (!parseNumber(text, v) || !std::isfinite(v)) {
        reason = "not a number";
        return false;
      }
      // Checked before narrowing, so 1e39 is refused instead of becoming infinity.
      if (t == BuiltinType::Float &&
          std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) {
        reason = "out of the range of Float";
        return false;
      }
      // A Float is rounded to float precision and stored widened back to double, the alternative
      // that formatScalar reads.
      out = Variant::scalar(
          t, t == BuiltinType::Float ? static_cast<double>(static_cast<float>(v)) : v);
      return true;
    }
    case BuiltinType::String:
      out = Variant::string(std::string(text));
      return true;
    // Every type without a text form, Null included, is refused with its name.
    default:
      reason = "values of type " + typeName(t) + " cannot be written from the command line";
      return false;
  }
}

}  // namespace kelm::opcua::cli
