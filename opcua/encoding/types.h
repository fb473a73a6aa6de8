#pragma once
// The OPC UA built-in types as this code base keeps them in memory. Strings
// are UTF-8 as on the wire; a null String and an empty one are not told
// apart because no service we serve cares.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kelm::opcua {

using StatusCode = std::uint32_t;
// 100-ns ticks since 1601-01-01 UTC: the same scale as FILETIME.
using DateTime = std::int64_t;

enum class BuiltinType : std::uint8_t {
  Null = 0,
  Boolean = 1,
  SByte = 2,
  Byte = 3,
  Int16 = 4,
  UInt16 = 5,
  Int32 = 6,
  UInt32 = 7,
  Int64 = 8,
  UInt64 = 9,
  Float = 10,
  Double = 11,
  String = 12,
  DateTimeType = 13,
  Guid = 14,
  ByteString = 15,
  XmlElement = 16,
  NodeId = 17,
  ExpandedNodeId = 18,
  StatusCodeType = 19,
  QualifiedName = 20,
  LocalizedText = 21,
  ExtensionObject = 22,
  DataValue = 23,
  Variant = 24,
  DiagnosticInfo = 25,
};

struct NodeId {
  enum class Kind : std::uint8_t { Numeric, String, Guid, Opaque };
  std::uint16_t ns = 0;
  Kind kind = Kind::Numeric;
  std::uint32_t numeric = 0;
  std::string text;  // String: UTF-8; Guid: 16 bytes as encoded; Opaque: bytes

  static NodeId num(std::uint16_t ns, std::uint32_t id) { return {ns, Kind::Numeric, id, {}}; }
  static NodeId str(std::uint16_t ns, std::string s) { return {ns, Kind::String, 0, std::move(s)}; }
  bool isNull() const { return ns == 0 && kind == Kind::Numeric && numeric == 0; }
  friend bool operator==(const NodeId&, const NodeId&) = default;
};

struct NodeIdHash {
  std::size_t operator()(const NodeId& id) const;
};

// Bytes as lower-case hex digits, and back (false for an odd length or a
// character that is not a hex digit).
std::string toHex(std::string_view bytes);
bool fromHex(std::string_view text, std::string& out);

// "i=85", "ns=1;s=Line1/Temp", "ns=2;g=...", "ns=3;b=..." (base64-free hex).
std::string toString(const NodeId& id);
// Parses the forms above; false on anything else.
bool parseNodeId(std::string_view text, NodeId& out);

struct ExpandedNodeId {
  NodeId id;
  std::string namespaceUri;
  std::uint32_t serverIndex = 0;
};

struct QualifiedName {
  std::uint16_t ns = 0;
  std::string name;
  friend bool operator==(const QualifiedName&, const QualifiedName&) = default;
};

struct LocalizedText {
  std::string locale;
  std::string text;
  friend bool operator==(const LocalizedText&, const LocalizedText&) = default;
};

// A structure kept as its encoded body; the services that understand the
// type decode the body themselves.
struct ExtensionObject {
  NodeId typeId;
  std::uint8_t encoding = 0;  // 0 none, 1 binary body, 2 XML body
  std::string body;
  friend bool operator==(const ExtensionObject&, const ExtensionObject&) = default;
};

// One element of a Variant. Integers of every width travel as int64/uint64,
// Float and Double as double (a Float round-trips exactly), String,
// ByteString, XmlElement and Guid (16 bytes) as std::string, DateTime as
// int64 and StatusCode as uint64; the Variant's type says which it was.
using Scalar = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string,
                            NodeId, QualifiedName, LocalizedText, ExtensionObject>;

struct Variant {
  BuiltinType type = BuiltinType::Null;
  bool isArray = false;
  std::vector<Scalar> values;            // one for a scalar
  std::vector<std::int32_t> dimensions;  // only for multi-dimensional arrays

  bool isNull() const { return type == BuiltinType::Null; }

  static Variant scalar(BuiltinType t, Scalar v) { return {t, false, {std::move(v)}, {}}; }
  static Variant boolean(bool v) { return scalar(BuiltinType::Boolean, v); }
  static Variant int32(std::int32_t v) { return scalar(BuiltinType::Int32, std::int64_t{v}); }
  static Variant uint32(std::uint32_t v) { return scalar(BuiltinType::UInt32, std::uint64_t{v}); }
  static Variant byte(std::uint8_t v) { return scalar(BuiltinType::Byte, std::uint64_t{v}); }
  static Variant uint16(std::uint16_t v) { return scalar(BuiltinType::UInt16, std::uint64_t{v}); }
  static Variant dbl(double v) { return scalar(BuiltinType::Double, v); }
  static Variant string(std::string v) { return scalar(BuiltinType::String, std::move(v)); }
  static Variant dateTime(DateTime v) { return scalar(BuiltinType::DateTimeType, std::int64_t{v}); }
  static Variant nodeId(NodeId v) { return scalar(BuiltinType::NodeId, std::move(v)); }
  static Variant qualifiedName(QualifiedName v) {
    return scalar(BuiltinType::QualifiedName, std::move(v));
  }
  static Variant localizedText(LocalizedText v) {
    return scalar(BuiltinType::LocalizedText, std::move(v));
  }
  static Variant extension(ExtensionObject v) {
    return scalar(BuiltinType::ExtensionObject, std::move(v));
  }
  static Variant stringArray(const std::vector<std::string>& items);
};

struct DataValue {
  bool hasValue = false;
  Variant value;
  StatusCode status = 0;
  DateTime sourceTimestamp = 0;  // 0 = absent
  DateTime serverTimestamp = 0;  // 0 = absent
};

}  // namespace kelm::opcua
