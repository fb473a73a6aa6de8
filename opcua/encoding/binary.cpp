/*
 * Implements the OPC UA binary encoding: little-endian numbers, length-prefixed strings, and
 * masked compound forms for NodeIds, LocalizedText, Variants and DataValues. Writer appends to its
 * buffer through buf(), choosing the shortest NodeId form and leaving out empty optional fields.
 * Reader walks in_ with a position and a sticky status: after fail(), every later read returns
 * zero or empty, so callers can decode a whole message and check ok() once. Decoding is bounded by
 * the bytes left, a byte budget, and a nesting depth shared by Variant and DiagnosticInfo
 * decoding.
 */
#include "opcua/encoding/binary.h"

#include <bit>
#include <cstring>

#include "opcua/encoding/status.h"

namespace kelm::opcua {

namespace {

// Bounds recursion through nested Variants and DiagnosticInfos; depth_ is increased on entry and
// decreased on every exit.
constexpr int kMaxDepth = 8;
// Variant encoding mask bits.
constexpr std::uint8_t kArrayBit = 0x80;
// These are the two top bits of a Variant's mask byte. The low six bits hold the type id, which is
// why the reader masks with 0x3F.
constexpr std::uint8_t kDimensionsBit = 0x40;

}  // namespace

// Gives a lower bound on an element's encoded size, used to reject array counts the remaining
// input could not hold. Strings count their 4-byte length prefix, and types not listed fall back
// to 1.
std::size_t minEncodedSize(BuiltinType t) {
  switch (t) {
    case BuiltinType::Boolean:
    case BuiltinType::SByte:
    case BuiltinType::Byte:
      return 1;
    case BuiltinType::Int16:
    case BuiltinType::UInt16:
      return 2;
    case BuiltinType::Int32:
    case BuiltinType::UInt32:
    case BuiltinType::Float:
    case BuiltinType::StatusCodeType:
    case BuiltinType::String:
    case BuiltinType::ByteString:
    case BuiltinType::XmlElement:
      return 4;
    case BuiltinType::Int64:
    case BuiltinType::UInt64:
    case BuiltinType::Double:
    case BuiltinType::DateTimeType:
      return 8;
    case BuiltinType::Guid:
      return 16;
    default:
      return 1;
  }
}

// ---- Writer ----

void Writer::u16(std::uint16_t v) {
  // Little-endian: 0x1234 is written as 0x34 then 0x12.
  char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  buf().append(b, 2);
}

void Writer::u32(std::uint32_t v) {
  char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
  buf().append(b, 4);
}

void Writer::u64(std::uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
  buf().append(b, 8);
}

void Writer::f32(float v) {
  u32(std::bit_cast<std::uint32_t>(v));
}
void Writer::f64(double v) {
  u64(std::bit_cast<std::uint64_t>(v));
}

void Writer::string(std::string_view s) {
  // An empty string is written with length 0, never with the null length -1.
  i32(static_cast<std::int32_t>(s.size()));
  buf().append(s);
}

void Writer::guid(std::string_view sixteenBytes) {
  // Truncates or zero-pads the bytes to exactly 16.
  std::string g(sixteenBytes.substr(0, 16));
  g.resize(16, '\0');
  buf().append(g);
}

void Writer::patchU32(std::size_t offset, std::uint32_t v) {
  // Overwrites four bytes already in the buffer, little-endian; offset + 4 must not pass size().
  for (int i = 0; i < 4; ++i)
    buf()[offset + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

void Writer::nodeId(const NodeId& id) {
  switch (id.kind) {
    case NodeId::Kind::Numeric:
      // Picks the shortest numeric form. Namespace 0 with id 85 becomes 00 55; namespace 2 with id
      // 1000 becomes 01 02 E8 03; anything larger uses the full 7-byte form.
      if (id.ns == 0 && id.numeric <= 0xFF) {
        u8(0x00);
        u8(static_cast<std::uint8_t>(id.numeric));
      } else if (id.ns <= 0xFF && id.numeric <= 0xFFFF) {
        u8(0x01);
        u8(static_cast<std::uint8_t>(id.ns));
        u16(static_cast<std::uint16_t>(id.numeric));
      } else {
        u8(0x02);
        u16(id.ns);
        u32(id.numeric);
      }
      return;
    case NodeId::Kind::String:
      u8(0x03);
      u16(id.ns);
      string(id.text);
      return;
    case NodeId::Kind::Guid:
      u8(0x04);
      u16(id.ns);
      guid(id.text);
      return;
    case NodeId::Kind::Opaque:
      u8(0x05);
      u16(id.ns);
      string(id.text);
      return;
  }
}

void Writer::expandedNodeId(const ExpandedNodeId& e) {
  // Remembers where the NodeId starts so the expanded flags can be ORed into its encoding byte
  // afterwards.
  std::size_t at = size();
  nodeId(e.id);
  std::uint8_t flags = 0;
  if (!e.namespaceUri.empty()) flags |= 0x80;
  if (e.serverIndex != 0) flags |= 0x40;
  buf()[at] = static_cast<char>(static_cast<std::uint8_t>(buf()[at]) | flags);
  if (!e.namespaceUri.empty()) string(e.namespaceUri);
  if (e.serverIndex != 0) u32(e.serverIndex);
}

void Writer::qualifiedName(const QualifiedName& q) {
  u16(q.ns);
  string(q.name);
}

void Writer::localizedText(const LocalizedText& t) {
  std::uint8_t mask = 0;
  // Empty fields are left out of the mask and not written, so an empty locale or text decodes as
  // absent.
  if (!t.locale.empty()) mask |= 1;
  if (!t.text.empty()) mask |= 2;
  u8(mask);
  if (mask & 1) string(t.locale);
  if (mask & 2) string(t.text);
}

void Writer::extensionObject(const ExtensionObject& e) {
  nodeId(e.typeId);
  u8(e.encoding);
  // Encoding 0 means no body, so nothing follows the encoding byte.
  if (e.encoding != 0) string(e.body);
}

void Writer::stringArray(const std::vector<std::string>& items) {
  arrayLength(items.size());
  for (const auto& s : items) string(s);
}

void Writer::scalar(BuiltinType t, const Scalar& s) {
  // Each accessor returns zero or empty when the Scalar holds another alternative, so a mismatched
  // value is written as the type's zero instead of failing. Narrower integer types are then
  // truncated by the casts below.
  auto asI = [&] {
    return std::holds_alternative<std::int64_t>(s) ? std::get<std::int64_t>(s) : 0;
  };
  auto asU = [&] {
    return std::holds_alternative<std::uint64_t>(s) ? std::get<std::uint64_t>(s) : 0u;
  };
  auto asD = [&] { return std::holds_alternative<double>(s) ? std::get<double>(s) : 0.0; };
  static const std::string kEmpty;
  auto asS = [&]() -> const std::string& {
    return std::holds_alternative<std::string>(s) ? std::get<std::string>(s) : kEmpty;
  };
  switch (t) {
    case BuiltinType::Null:
      return;
    case BuiltinType::Boolean:
      boolean(std::holds_alternative<bool>(s) && std::get<bool>(s));
      return;
    case BuiltinType::SByte:
      i8(static_cast<std::int8_t>(asI()));
      return;
    case BuiltinType::Byte:
      u8(static_cast<std::uint8_t>(asU()));
      return;
    case BuiltinType::Int16:
      i16(static_cast<std::int16_t>(asI()));
      return;
    case BuiltinType::UInt16:
      u16(static_cast<std::uint16_t>(asU()));
      return;
    case BuiltinType::Int32:
      i32(static_cast<std::int32_t>(asI()));
      return;
    case BuiltinType::UInt32:
    case BuiltinType::StatusCodeType:
      u32(static_cast<std::uint32_t>(asU()));
      return;
    case BuiltinType::Int64:
    case BuiltinType::DateTimeType:
      i64(asI());
      return;
    case BuiltinType::UInt64:
      u64(asU());
      return;
    case BuiltinType::Float:
      f32(static_cast<float>(asD()));
      return;
    case BuiltinType::Double:
      f64(asD());
      return;
    case BuiltinType::String:
    case BuiltinType::ByteString:
    case BuiltinType::XmlElement:
      string(asS());
      return;
    case BuiltinType::Guid:
      guid(asS());
      return;
    case BuiltinType::NodeId:
      nodeId(std::holds_alternative<NodeId>(s) ? std::get<NodeId>(s) : NodeId{});
      return;
    case BuiltinType::ExpandedNodeId:
      // Built from the plain NodeId with no namespace URI and server index 0, so no flag bits are
      // set.
      expandedNodeId({std::holds_alternative<NodeId>(s) ? std::get<NodeId>(s) : NodeId{}, {}, 0});
      return;
    case BuiltinType::QualifiedName:
      qualifiedName(std::holds_alternative<QualifiedName>(s) ? std::get<QualifiedName>(s)
                                                             : QualifiedName{});
      return;
    case BuiltinType::LocalizedText:
      localizedText(std::holds_alternative<LocalizedText>(s) ? std::get<LocalizedText>(s)
                                                             : LocalizedText{});
      return;
    case BuiltinType::ExtensionObject:
      extensionObject(std::holds_alternative<ExtensionObject>(s) ? std::get<ExtensionObject>(s)
                                                                 : ExtensionObject{});
      return;
    case BuiltinType::DataValue:
    case BuiltinType::Variant:
    case BuiltinType::DiagnosticInfo:
      // Never produced by this code base; kept encodable as empty values.
      u8(0);
      return;
  }
}

void Writer::variant(const Variant& v) {
  // A Null variant is the single byte 0, whatever values it holds.
  if (v.type == BuiltinType::Null) {
    u8(0);
    return;
  }
  std::uint8_t mask = static_cast<std::uint8_t>(v.type);
  if (v.isArray) mask |= kArrayBit;
  // Dimensions are written only for arrays; for a scalar they are ignored.
  if (v.isArray && !v.dimensions.empty()) mask |= kDimensionsBit;
  u8(mask);
  if (v.isArray) {
    arrayLength(v.values.size());
    for (const auto& s : v.values) scalar(v.type, s);
    if (!v.dimensions.empty()) {
      arrayLength(v.dimensions.size());
      for (auto d : v.dimensions) i32(d);
    }
  } else {
    // A scalar variant with no values writes a default Scalar, which the accessors turn into a
    // zero or empty value.
    scalar(v.type, v.values.empty() ? Scalar{} : v.values.front());
  }
}

void Writer::dataValue(const DataValue& v) {
  std::uint8_t mask = 0;
  if (v.hasValue) mask |= 0x01;
  // A status of 0 and timestamps of 0 are left out; picosecond fields are never written.
  if (v.status != 0) mask |= 0x02;
  if (v.sourceTimestamp != 0) mask |= 0x04;
  if (v.serverTimestamp != 0) mask |= 0x08;
  u8(mask);
  if (mask & 0x01) variant(v.value);
  if (mask & 0x02) u32(v.status);
  if (mask & 0x04) i64(v.sourceTimestamp);
  if (mask & 0x08) i64(v.serverTimestamp);
}

Variant Variant::stringArray(const std::vector<std::string>& items) {
  Variant v{BuiltinType::String, true, {}, {}};
  v.values.reserve(items.size());
  for (const auto& s : items) v.values.emplace_back(s);
  return v;
}

// ---- Reader ----

bool Reader::need(std::size_t n) {
  if (!ok()) return false;
  // Comparing n against size() - pos_ avoids the overflow that pos_ + n could cause for a huge n.
  if (in_.size() - pos_ < n) {
    fail(status::BadDecodingError);
    return false;
  }
  return true;
}

std::uint8_t Reader::u8() {
  if (!need(1)) return 0;
  return static_cast<std::uint8_t>(in_[pos_++]);
}

std::uint16_t Reader::u16() {
  if (!need(2)) return 0;
  auto b = reinterpret_cast<const unsigned char*>(in_.data() + pos_);
  pos_ += 2;
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t Reader::u32() {
  if (!need(4)) return 0;
  auto b = reinterpret_cast<const unsigned char*>(in_.data() + pos_);
  pos_ += 4;
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::uint64_t Reader::u64() {
  // Reads the low word first, matching the little-endian layout.
  std::uint64_t lo = u32();
  std::uint64_t hi = u32();
  return lo | (hi << 32);
}

float Reader::f32() {
  return std::bit_cast<float>(u32());
}
double Reader::f64() {
  return std::bit_cast<double>(u64());
}

std::string_view Reader::bytes(std::size_t n) {
  if (!need(n)) return {};
  auto v = in_.substr(pos_, n);
  pos_ += n;
  return v;
}

std::string Reader::string() {
  std::int32_t n = i32();
  // A null string (-1) and an empty one both come back as an empty std::string.
  if (n < -1) fail(status::BadDecodingError);  // -1 is null; nothing else below 0
  if (n <= 0) return {};
  return std::string(bytes(static_cast<std::size_t>(n)));
}

// Holds the budget of bytes the reader may allocate for decoded content. Once it is spent, any
// further charge fails the whole decode with BadEncodingLimitsExceeded.
bool Reader::charge(std::size_t bytes) {
  if (!ok()) return false;
  if (bytes > budget_) {
    fail(status::BadEncodingLimitsExceeded);
    return false;
  }
  budget_ -= bytes;
  return true;
}

// Returns 0 for null (-1) and empty arrays. A count above maxCount fails with
// BadTooManyOperations. A count needing more bytes than remain also fails: for example, 3 Int32
// elements with 10 bytes left fails because 3 > 10 / 4 = 2.
std::size_t Reader::arrayLength(std::size_t minElementSize, std::size_t maxCount) {
  std::int32_t n = i32();
  if (!ok() || n <= 0) {
    if (n < -1) fail(status::BadDecodingError);
    return 0;
  }
  auto count = static_cast<std::size_t>(n);
  if (count > maxCount) {
    fail(status::BadTooManyOperations);
    return 0;
  }
  // A zero minimum would divide by zero, so it is raised to 1.
  if (minElementSize == 0) minElementSize = 1;
  if (count > remaining() / minElementSize) {
    fail(status::BadDecodingError);
    return 0;
  }
  return count;
}

std::vector<std::string> Reader::stringArray() {
  std::vector<std::string> out(arrayLength(4));
  for (auto& s : out) s = string();
  return out;
}

NodeId Reader::nodeId() {
  NodeId id;
  // The top two bits are the ExpandedNodeId flags; masking them off lets expandedNodeId reuse this
  // reader.
  std::uint8_t form = u8() & 0x3F;
  switch (form) {
    case 0x00:
      id.numeric = u8();
      break;
    case 0x01:
      id.ns = u8();
      id.numeric = u16();
      break;
    case 0x02:
      id.ns = u16();
      id.numeric = u32();
      break;
    case 0x03:
      id.ns = u16();
      id.kind = NodeId::Kind::String;
      id.text = string();
      break;
    case 0x04:
      id.ns = u16();
      id.kind = NodeId::Kind::Guid;
      id.text = guid();
      break;
    case 0x05:
      id.ns = u16();
      id.kind = NodeId::Kind::Opaque;
      id.text = string();
      break;
    default:
      fail(status::BadDecodingError);
  }
  return id;
}

ExpandedNodeId Reader::expandedNodeId() {
  if (!need(1)) return {};
  // Peeks at the encoding byte without advancing, since nodeId() consumes that byte.
  std::uint8_t flags = static_cast<std::uint8_t>(in_[pos_]);
  ExpandedNodeId e;
  e.id = nodeId();
  if (flags & 0x80) e.namespaceUri = string();
  if (flags & 0x40) e.serverIndex = u32();
  return e;
}

QualifiedName Reader::qualifiedName() {
  QualifiedName q;
  q.ns = u16();
  q.name = string();
  return q;
}

LocalizedText Reader::localizedText() {
  LocalizedText t;
  std::uint8_t mask = u8();
  if (mask & 1) t.locale = string();
  if (mask & 2) t.text = string();
  return t;
}

ExtensionObject Reader::extensionObject() {
  ExtensionObject e;
  e.typeId = nodeId();
  e.encoding = u8();
  // Encodings 1 and 2 carry a length-prefixed body; any other nonzero value fails.
  if (e.encoding == 1 || e.encoding == 2) {
    e.body = string();
  } else if (e.encoding != 0) {
    fail(status::BadDecodingError);
  }
  return e;
}

void Reader::skipDiagnosticInfo() {
  // Reads and discards a DiagnosticInfo. Bit 0x40 nests another one, so the recursion is bounded
  // by kMaxDepth.
  if (++depth_ > kMaxDepth) {
    fail(status::BadDecodingError);
    --depth_;
    return;
  }
  std::uint8_t mask = u8();
  if (mask & 0x01) i32();
  if (mask & 0x02) i32();
  if (mask & 0x04) i32();
  if (mask & 0x08) i32();
  if (mask & 0x10) string();
  if (mask & 0x20) u32();
  if (mask & 0x40) skipDiagnosticInfo();
  --depth_;
}

Scalar Reader::scalar(BuiltinType t) {
  switch (t) {
    case BuiltinType::Boolean:
      return boolean();
    case BuiltinType::SByte:
      return std::int64_t{i8()};
    case BuiltinType::Byte:
      return std::uint64_t{u8()};
    case BuiltinType::Int16:
      return std::int64_t{i16()};
    case BuiltinType::UInt16:
      return std::uint64_t{u16()};
    case BuiltinType::Int32:
      return std::int64_t{i32()};
    case BuiltinType::UInt32:
    case BuiltinType::StatusCodeType:
      return std::uint64_t{u32()};
    case BuiltinType::Int64:
    case BuiltinType::DateTimeType:
      return i64();
    case BuiltinType::UInt64:
      return u64();
    case BuiltinType::Float:
      // Float is stored widened to double, which is the form the writer's asD accessor reads back.
      return static_cast<double>(f32());
    case BuiltinType::Double:
      return f64();
    case BuiltinType::String:
    case BuiltinType::ByteString:
    case BuiltinType::XmlElement:
      return string();
    case BuiltinType::Guid:
      return guid();
    case BuiltinType::NodeId:
      return nodeId();
    case BuiltinType::ExpandedNodeId:
      return expandedNodeId().id;
    case BuiltinType::QualifiedName:
      return qualifiedName();
    case BuiltinType::LocalizedText:
      return localizedText();
    case BuiltinType::ExtensionObject:
      return extensionObject();
    default:
      // DataValue, Variant and DiagnosticInfo inside a Variant are not
      // accepted by any service here.
      fail(status::BadDecodingError);
      return {};
  }
}

Variant Reader::variant() {
  Variant v;
  std::uint8_t mask = u8();
  std::uint8_t type = mask & 0x3F;
  // Type 0 yields an empty Null variant; a failed read of the mask also returns here.
  if (!ok() || type == 0) return v;
  // Ids above DiagnosticInfo are not built-in types.
  if (type > static_cast<std::uint8_t>(BuiltinType::DiagnosticInfo)) {
    fail(status::BadDecodingError);
    return v;
  }
  if (++depth_ > kMaxDepth) {
    fail(status::BadDecodingError);
    --depth_;
    return v;
  }
  v.type = static_cast<BuiltinType>(type);
  if (mask & kArrayBit) {
    v.isArray = true;
    // The count is checked against the remaining bytes, then against maxArrayLength_, then charged
    // as n Scalars against the budget before reserving. A large declared count therefore cannot
    // force a large allocation, and any failure leaves n at 0.
    std::size_t n = arrayLength(minEncodedSize(v.type));
    if (n > maxArrayLength_) fail(status::BadEncodingLimitsExceeded);
    if (!charge(n * sizeof(Scalar))) n = 0;
    v.values.reserve(n);
    for (std::size_t i = 0; i < n && ok(); ++i) v.values.push_back(scalar(v.type));
    if (mask & kDimensionsBit) {
      // Dimensions are bounded only by the remaining bytes, at 4 bytes per entry.
      std::size_t d = arrayLength(4);
      for (std::size_t i = 0; i < d && ok(); ++i) v.dimensions.push_back(i32());
    }
  } else {
    v.values.push_back(scalar(v.type));
  }
  --depth_;
  // Any failure inside returns an empty Variant rather than a partial one.
  if (!ok()) return {};
  return v;
}

DataValue Reader::dataValue() {
  DataValue d;
  std::uint8_t mask = u8();
  if (mask & 0x01) {
    d.hasValue = true;
    d.value = variant();
  }
  if (mask & 0x02) d.status = u32();
  if (mask & 0x04) d.sourceTimestamp = i64();
  // Bits 0x10 and 0x20 are the source and server picosecond counts. They are read only to keep the
  // position right and are then dropped, so each must be read right after its own timestamp.
  if (mask & 0x10) u16();
  if (mask & 0x08) d.serverTimestamp = i64();
  if (mask & 0x20) u16();
  return d;
}

}  // namespace kelm::opcua
