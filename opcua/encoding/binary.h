#pragma once
// UA Binary encoding of the built-in types. The Writer appends to a byte
// string; the Reader walks a byte view and, on the first malformed or
// truncated field, remembers a status and reads zeros from then on, so
// decoders read straight through and check ok() once at the end.
//
// Lengths from the wire are checked against what is left in the input before
// anything is allocated, and nesting (Variants in ExtensionObjects in ...)
// is bounded, so hostile input cannot make the decoder allocate without
// limit or recurse deeply.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "opcua/encoding/types.h"

namespace kelm::opcua {

class Writer {
 public:
  Writer() = default;
  explicit Writer(std::string& out) : external_(&out) {}

  void boolean(bool v) { u8(v ? 1 : 0); }
  void u8(std::uint8_t v) { buf().push_back(static_cast<char>(v)); }
  void i8(std::int8_t v) { u8(static_cast<std::uint8_t>(v)); }
  void u16(std::uint16_t v);
  void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
  void u32(std::uint32_t v);
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void u64(std::uint64_t v);
  void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
  void f32(float v);
  void f64(double v);
  void string(std::string_view s);  // also ByteString and XmlElement
  void nullString() { i32(-1); }
  void dateTime(DateTime v) { i64(v); }
  void status(StatusCode v) { u32(v); }
  void guid(std::string_view sixteenBytes);
  void nodeId(const NodeId& id);
  void expandedNodeId(const ExpandedNodeId& id);
  void qualifiedName(const QualifiedName& q);
  void localizedText(const LocalizedText& t);
  void extensionObject(const ExtensionObject& e);
  void variant(const Variant& v);
  void dataValue(const DataValue& v);
  void emptyDiagnosticInfo() { u8(0); }
  void emptyExtensionObject() { nodeId({}), u8(0); }
  void raw(std::string_view bytes) { buf().append(bytes); }

  // Arrays: a length then the elements.
  void arrayLength(std::size_t n) { i32(static_cast<std::int32_t>(n)); }
  void stringArray(const std::vector<std::string>& items);

  std::string& bytes() { return buf(); }
  std::size_t size() const { return external_ ? external_->size() : own_.size(); }
  // Overwrites 4 bytes at `offset` (for length fields written afterwards).
  void patchU32(std::size_t offset, std::uint32_t v);

 private:
  std::string& buf() { return external_ ? *external_ : own_; }
  void scalar(BuiltinType t, const Scalar& s);

  std::string own_;
  std::string* external_ = nullptr;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  bool ok() const { return status_ == 0; }
  StatusCode status() const { return status_; }
  void fail(StatusCode s) {
    if (status_ == 0) status_ = s;
  }
  std::size_t remaining() const { return ok() ? in_.size() - pos_ : 0; }
  std::size_t position() const { return pos_; }
  bool atEnd() const { return pos_ >= in_.size(); }

  bool boolean() { return u8() != 0; }
  std::uint8_t u8();
  std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
  std::uint16_t u16();
  std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
  std::uint32_t u32();
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  std::uint64_t u64();
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
  float f32();
  double f64();
  std::string string();
  std::string_view bytes(std::size_t n);
  DateTime dateTime() { return i64(); }
  StatusCode status32() { return u32(); }
  std::string guid() { return std::string(bytes(16)); }
  NodeId nodeId();
  ExpandedNodeId expandedNodeId();
  QualifiedName qualifiedName();
  LocalizedText localizedText();
  ExtensionObject extensionObject();
  Variant variant();
  DataValue dataValue();
  void skipDiagnosticInfo();

  // An array length: -1 (null) reads as 0; a length that cannot fit in what
  // is left at `minElementSize` bytes per element fails the reader, one
  // above `maxCount` fails it with BadTooManyOperations.
  std::size_t arrayLength(std::size_t minElementSize = 1,
                          std::size_t maxCount = static_cast<std::size_t>(-1));

  // Array values (in Variants) longer than `maxLength` elements fail the
  // reader with BadEncodingLimitsExceeded. Whatever the limit, the memory
  // decoded values take is bounded by a budget proportional to the input
  // (kDecodeBudgetPerByte bytes per input byte plus kDecodeBudgetBase).
  void limitArrays(std::size_t maxLength) { maxArrayLength_ = maxLength; }
  static constexpr std::size_t kDecodeBudgetPerByte = 8;
  static constexpr std::size_t kDecodeBudgetBase = 1u << 20;
  std::vector<std::string> stringArray();

 private:
  Scalar scalar(BuiltinType t);
  bool need(std::size_t n);
  bool charge(std::size_t bytes);

  std::string_view in_;
  std::size_t pos_ = 0;
  StatusCode status_ = 0;
  int depth_ = 0;
  std::size_t maxArrayLength_ = static_cast<std::size_t>(-1);
  std::size_t budget_ = kDecodeBudgetPerByte * in_.size() + kDecodeBudgetBase;
};

// Encoded size of a scalar element type, 0 when variable; used to bound
// array lengths before allocating.
std::size_t minEncodedSize(BuiltinType t);

}  // namespace kelm::opcua
