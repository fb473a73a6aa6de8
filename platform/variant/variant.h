#pragma once
// The value type items carry between the instrument codecs, the toolkit
// cache and clients: a tagged value with the Automation type codes, and
// conversions between them that follow the Automation rules (numeric
// narrowing reports overflow, strings parse independently of the process
// locale, VT_BOOL true is -1).
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace kelm {

enum VarType : std::uint16_t {
  VT_EMPTY = 0,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
};

using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);

inline constexpr bool succeeded(HRESULT hr) {
  return hr >= 0;
}

// VARIANT_BOOL values.
inline constexpr std::int16_t VARIANT_TRUE = -1;
inline constexpr std::int16_t VARIANT_FALSE = 0;

bool isKnownVarType(std::uint16_t vt);
std::string_view varTypeName(VarType vt);  // "VT_R8", ...

class Variant {
 public:
  Variant() = default;  // VT_EMPTY

  static Variant i1(std::int8_t v) { return {VT_I1, Storage(static_cast<std::int64_t>(v))}; }
  static Variant i2(std::int16_t v) { return {VT_I2, Storage(static_cast<std::int64_t>(v))}; }
  static Variant i4(std::int32_t v) { return {VT_I4, Storage(static_cast<std::int64_t>(v))}; }
  static Variant i8(std::int64_t v) { return {VT_I8, Storage(v)}; }
  static Variant integer(std::int32_t v) { return {VT_INT, Storage(static_cast<std::int64_t>(v))}; }
  static Variant ui1(std::uint8_t v) { return {VT_UI1, Storage(static_cast<std::uint64_t>(v))}; }
  static Variant ui2(std::uint16_t v) { return {VT_UI2, Storage(static_cast<std::uint64_t>(v))}; }
  static Variant ui4(std::uint32_t v) { return {VT_UI4, Storage(static_cast<std::uint64_t>(v))}; }
  static Variant ui8(std::uint64_t v) { return {VT_UI8, Storage(v)}; }
  static Variant uinteger(std::uint32_t v) {
    return {VT_UINT, Storage(static_cast<std::uint64_t>(v))};
  }
  static Variant r4(float v) { return {VT_R4, Storage(static_cast<double>(v))}; }
  static Variant r8(double v) { return {VT_R8, Storage(v)}; }
  static Variant boolean(bool v) { return {VT_BOOL, Storage(v)}; }
  static Variant bstr(std::string utf8) { return {VT_BSTR, Storage(std::move(utf8))}; }

  // A zero (or empty string / false) value of the given type; VT_EMPTY for
  // unknown codes.
  static Variant zeroOf(VarType vt);

  VarType type() const { return type_; }
  bool isEmpty() const { return type_ == VT_EMPTY; }

  // Typed reads; the caller checks type() first. Signed kinds (I1, I2, I4,
  // I8, INT) read through asInt64, unsigned kinds through asUint64.
  std::int64_t asInt64() const;
  std::uint64_t asUint64() const;
  double asDouble() const;  // R4 values come back widened exactly
  float asFloat() const { return static_cast<float>(asDouble()); }
  bool asBool() const;
  std::int16_t asVariantBool() const { return asBool() ? VARIANT_TRUE : VARIANT_FALSE; }
  const std::string& asString() const;

  friend bool operator==(const Variant& a, const Variant& b) {
    return a.type_ == b.type_ && a.value_ == b.value_;
  }

 private:
  using Storage =
      std::variant<std::monostate, std::int64_t, std::uint64_t, double, bool, std::string>;
  Variant(VarType t, Storage s) : type_(t), value_(std::move(s)) {}

  VarType type_ = VT_EMPTY;
  Storage value_;
};

// VariantChangeType with flags 0: converts `in` to `to` into `out`. On
// failure `out` is left unchanged and the result is DISP_E_TYPEMISMATCH
// (no sensible conversion, text that is not a number), DISP_E_OVERFLOW
// (value outside the target's range) or DISP_E_BADVARTYPE (unknown code).
HRESULT changeType(const Variant& in, VarType to, Variant& out);

// Text form used by conversions to VT_BSTR and in logs: integers in
// decimal, R4 with 7 and R8 with 15 significant digits, '.' as decimal
// separator, VT_BOOL as "-1"/"0".
std::string toText(const Variant& v);

}  // namespace kelm
