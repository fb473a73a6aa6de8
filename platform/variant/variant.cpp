#include "platform/variant/variant.h"

#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace kelm {
namespace {

// min is signed and max unsigned, so a single struct holds both INT64_MIN and UINT64_MAX.
struct IntegerRange {
  bool isSigned;
  std::int64_t min;
  std::uint64_t max;
};

// VT_INT shares the 32-bit signed range of VT_I4, and VT_UINT the 32-bit unsigned range of VT_UI4.
std::optional<IntegerRange> integerRange(VarType vt) {
  switch (vt) {
    case VT_I1:
      return IntegerRange{true, INT8_MIN, INT8_MAX};
    case VT_I2:
      return IntegerRange{true, INT16_MIN, INT16_MAX};
    case VT_I4:
    case VT_INT:
      return IntegerRange{true, INT32_MIN, INT32_MAX};
    case VT_I8:
      return IntegerRange{true, INT64_MIN, INT64_MAX};
    case VT_UI1:
      return IntegerRange{false, 0, UINT8_MAX};
    case VT_UI2:
      return IntegerRange{false, 0, UINT16_MAX};
    case VT_UI4:
    case VT_UINT:
      return IntegerRange{false, 0, UINT32_MAX};
    case VT_UI8:
      return IntegerRange{false, 0, UINT64_MAX};
    default:
      return std::nullopt;
  }
}

bool isSignedKind(VarType vt) {
  return vt == VT_I1 || vt == VT_I2 || vt == VT_I4 || vt == VT_I8 || vt == VT_INT;
}

// A number read from text or taken from a value, before it is fitted into
// the target type. Integers stay exact; everything else is a double.
struct Number {
  // kind tells which one of s, u or d holds the value; the other two stay zero, which VT_BOOL
  // conversion relies on when it tests all three.
  enum Kind { Signed, Unsigned, Real } kind;
  std::int64_t s = 0;
  std::uint64_t u = 0;
  double d = 0;
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Locale-independent: '.' is the only decimal separator.
std::optional<Number> parseNumber(std::string_view text) {
  text = trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (text.find_first_of(".eE") == std::string_view::npos) {
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(first, last, magnitude);
    if (ec == std::errc() && ptr == last) {
      if (!negative) return Number{Number::Unsigned, 0, magnitude, 0};
      // Negative magnitudes up to 2^63 fit in int64. For "-9223372036854775808" the magnitude is
      // 2^63, and 0 - magnitude wraps in uint64 to 2^63, which converts to INT64_MIN; larger
      // negatives become a Real.
      if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1)
        return Number{Number::Signed, static_cast<std::int64_t>(0 - magnitude), 0, 0};
      return Number{Number::Real, 0, 0, -static_cast<double>(magnitude)};
    }
    if (ec != std::errc::result_out_of_range) return std::nullopt;
  }
  double value = 0;
  // Because the whole text must be consumed, "12,5" stops at the comma and is refused whatever the
  // locale says.
  auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ptr != last) return std::nullopt;
  if (ec == std::errc::result_out_of_range)
    value = HUGE_VAL;  // reported as overflow later
  else if (ec != std::errc())
    return std::nullopt;
  return Number{Number::Real, 0, 0, negative ? -value : value};
}

std::optional<Number> numberOf(const Variant& in, HRESULT& failure) {
  // Set before the switch, so a string that does not parse reports DISP_E_TYPEMISMATCH to the
  // caller.
  failure = DISP_E_TYPEMISMATCH;
  switch (in.type()) {
    case VT_EMPTY:
      return Number{Number::Signed, 0, 0, 0};
    case VT_BOOL:
      return Number{Number::Signed, in.asBool() ? -1 : 0, 0, 0};
    case VT_R4:
    case VT_R8:
      return Number{Number::Real, 0, 0, in.asDouble()};
    case VT_BSTR:
      return parseNumber(in.asString());
    default:
      // The remaining known codes are the integer kinds, read exactly through the matching 64-bit
      // accessor.
      if (isSignedKind(in.type())) return Number{Number::Signed, in.asInt64(), 0, 0};
      return Number{Number::Unsigned, 0, in.asUint64(), 0};
  }
}

// A Real is rounded and then passed back through this function as an exact integer, so both paths
// share one range check and one set of constructors. fromBool makes a true VT_BOOL (-1) wrap into
// unsigned targets rather than overflow.
HRESULT toInteger(const Number& n, VarType to, const IntegerRange& range, Variant& out,
                  bool fromBool) {
  if (n.kind == Number::Real) {
    if (!std::isfinite(n.d)) return DISP_E_OVERFLOW;
    // nearbyint follows the current rounding mode; under the default mode 2.5 becomes 2 and 3.5
    // becomes 4.
    const double rounded = std::nearbyint(n.d);  // default rounding: half to even
    if (range.isSigned) {
      // static_cast<double>(INT64_MAX) rounds up to 2^63, so the range.max test alone would let
      // 2^63 through to the int64 cast; the ldexp bound stops it. The 2^64 bound does the same job
      // for uint64.
      if (rounded < static_cast<double>(range.min) || rounded >= std::ldexp(1.0, 63) ||
          rounded > static_cast<double>(range.max))
        return DISP_E_OVERFLOW;
      return toInteger(Number{Number::Signed, static_cast<std::int64_t>(rounded), 0, 0}, to, range,
                       out, false);
    }
    if (rounded < 0 || rounded >= std::ldexp(1.0, 64) || rounded > static_cast<double>(range.max))
      return DISP_E_OVERFLOW;
    return toInteger(Number{Number::Unsigned, 0, static_cast<std::uint64_t>(rounded), 0}, to, range,
                     out, false);
  }
  if (range.isSigned) {
    std::int64_t v = 0;
    if (n.kind == Number::Signed) {
      v = n.s;
    } else {
      if (n.u > static_cast<std::uint64_t>(INT64_MAX)) return DISP_E_OVERFLOW;
      v = static_cast<std::int64_t>(n.u);
    }
    // v > 0 is tested first so that a negative v is never converted to unsigned for the comparison
    // with range.max.
    if (v < range.min || (v > 0 && static_cast<std::uint64_t>(v) > range.max))
      return DISP_E_OVERFLOW;
    switch (to) {
      case VT_I1:
        out = Variant::i1(static_cast<std::int8_t>(v));
        break;
      case VT_I2:
        out = Variant::i2(static_cast<std::int16_t>(v));
        break;
      case VT_I4:
        out = Variant::i4(static_cast<std::int32_t>(v));
        break;
      case VT_INT:
        out = Variant::integer(static_cast<std::int32_t>(v));
        break;
      default:
        out = Variant::i8(v);
        break;
    }
    return S_OK;
  }
  std::uint64_t v = 0;
  if (n.kind == Number::Signed) {
    // A true VT_BOOL (-1) becomes all ones, as the Automation conversions do.
    if (n.s < 0 && !fromBool) return DISP_E_OVERFLOW;
    // The mask gives -1 the target's width: 255 for VT_UI1, 65535 for VT_UI2 and all ones for
    // VT_UI8. False stays 0.
    v = fromBool ? (static_cast<std::uint64_t>(n.s) & range.max) : static_cast<std::uint64_t>(n.s);
  } else {
    v = n.u;
  }
  if (v > range.max) return DISP_E_OVERFLOW;
  switch (to) {
    case VT_UI1:
      out = Variant::ui1(static_cast<std::uint8_t>(v));
      break;
    case VT_UI2:
      out = Variant::ui2(static_cast<std::uint16_t>(v));
      break;
    case VT_UI4:
      out = Variant::ui4(static_cast<std::uint32_t>(v));
      break;
    case VT_UINT:
      out = Variant::uinteger(static_cast<std::uint32_t>(v));
      break;
    default:
      out = Variant::ui8(v);
      break;
  }
  return S_OK;
}

double toDouble(const Number& n) {
  switch (n.kind) {
    case Number::Signed:
      return static_cast<double>(n.s);
    case Number::Unsigned:
      return static_cast<double>(n.u);
    case Number::Real:
      return n.d;
  }
  return 0;
}

std::string formatReal(double value, int significantDigits) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char text[64];
  auto [ptr, ec] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, significantDigits);
  std::string out(text, ec == std::errc() ? ptr : text);
  for (char& c : out)
    if (c == 'e') c = 'E';
  return out;
}

}  // namespace

bool isKnownVarType(std::uint16_t vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_BSTR:
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

std::string_view varTypeName(VarType vt) {
  switch (vt) {
    case VT_EMPTY:
      return "VT_EMPTY";
    case VT_I2:
      return "VT_I2";
    case VT_I4:
      return "VT_I4";
    case VT_R4:
      return "VT_R4";
    case VT_R8:
      return "VT_R8";
    case VT_BSTR:
      return "VT_BSTR";
    case VT_BOOL:
      return "VT_BOOL";
    case VT_I1:
      return "VT_I1";
    case VT_UI1:
      return "VT_UI1";
    case VT_UI2:
      return "VT_UI2";
    case VT_UI4:
      return "VT_UI4";
    case VT_I8:
      return "VT_I8";
    case VT_UI8:
      return "VT_UI8";
    case VT_INT:
      return "VT_INT";
    case VT_UINT:
      return "VT_UINT";
  }
  return "VT_?";
}

// Converts VT_EMPTY to the target. For an unknown code changeType fails without touching out, so
// the default VT_EMPTY is returned.
Variant Variant::zeroOf(VarType vt) {
  Variant out;
  changeType(Variant(), vt, out);
  return out;
}

// Reads whichever alternative is stored, widening or truncating to int64; a bool reads as -1 or 0,
// and text or empty storage reads as 0.
std::int64_t Variant::asInt64() const {
  if (auto p = std::get_if<std::int64_t>(&value_)) return *p;
  if (auto p = std::get_if<std::uint64_t>(&value_)) return static_cast<std::int64_t>(*p);
  if (auto p = std::get_if<double>(&value_)) return static_cast<std::int64_t>(*p);
  if (auto p = std::get_if<bool>(&value_)) return *p ? -1 : 0;
  return 0;
}

std::uint64_t Variant::asUint64() const {
  if (auto p = std::get_if<std::uint64_t>(&value_)) return *p;
  if (auto p = std::get_if<std::int64_t>(&value_)) return static_cast<std::uint64_t>(*p);
  if (auto p = std::get_if<double>(&value_)) return *p < 0 ? 0 : static_cast<std::uint64_t>(*p);
  if (auto p = std::get_if<bool>(&value_)) return *p ? UINT64_MAX : 0;
  return 0;
}

double Variant::asDouble() const {
  if (auto p = std::get_if<double>(&value_)) return *p;
  if (auto p = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*p);
  if (auto p = std::get_if<std::uint64_t>(&value_)) return static_cast<double>(*p);
  if (auto p = std::get_if<bool>(&value_)) return *p ? -1.0 : 0.0;
  return 0;
}

bool Variant::asBool() const {
  if (auto p = std::get_if<bool>(&value_)) return *p;
  if (auto p = std::get_if<std::int64_t>(&value_)) return *p != 0;
  if (auto p = std::get_if<std::uint64_t>(&value_)) return *p != 0;
  if (auto p = std::get_if<double>(&value_)) return *p != 0;
  return false;
}

// A function-level static gives a reference that stays valid for non-string values.
const std::string& Variant::asString() const {
  static const std::string empty;
  if (auto p = std::get_if<std::string>(&value_)) return *p;
  return empty;
}

std::string toText(const Variant& v) {
  switch (v.type()) {
    case VT_EMPTY:
      return {};
    case VT_BSTR:
      return v.asString();
    case VT_BOOL:
      return v.asBool() ? "-1" : "0";
    case VT_R4:
      // A float widened to double is formatted at 7 significant digits, so 0.1f prints as "0.1"
      // rather than its longer exact double expansion.
      return formatReal(static_cast<double>(v.asFloat()), 7);
    case VT_R8:
      return formatReal(v.asDouble(), 15);
    default:
      return isSignedKind(v.type()) ? std::to_string(v.asInt64()) : std::to_string(v.asUint64());
  }
}

HRESULT changeType(const Variant& in, VarType to, Variant& out) {
  // Both codes are checked before anything else, so an unknown code gives DISP_E_BADVARTYPE even
  // where the other side could have been converted.
  if (!isKnownVarType(to) || !isKnownVarType(in.type())) return DISP_E_BADVARTYPE;
  // A same-type request copies the value unchanged, so a string is not re-parsed and a real is not
  // re-rounded.
  if (to == in.type()) {
    out = in;
    return S_OK;
  }
  switch (to) {
    case VT_EMPTY:
      out = Variant();
      return S_OK;
    case VT_BSTR:
      out = Variant::bstr(toText(in));
      return S_OK;
    case VT_BOOL: {
      if (in.type() == VT_BSTR) {
        const std::string_view text = trim(in.asString());
        // Keywords are compared after trimming and ignoring case, so " True " is accepted. Text
        // that matches no keyword falls through to the numeric path, where "0" is false and "yes"
        // is a type mismatch.
        if (equalsIgnoringCase(text, "true") || equalsIgnoringCase(text, "#TRUE#")) {
          out = Variant::boolean(true);
          return S_OK;
        }
        if (equalsIgnoringCase(text, "false") || equalsIgnoringCase(text, "#FALSE#")) {
          out = Variant::boolean(false);
          return S_OK;
        }
      }
      HRESULT failure = S_OK;
      const auto n = numberOf(in, failure);
      if (!n) return failure;
      // Any nonzero field makes the result true. For a Real, NaN compares unequal to zero and
      // therefore gives true.
      out = Variant::boolean(toDouble(*n) != 0 || n->s != 0 || n->u != 0);
      return S_OK;
    }
    case VT_R4:
    case VT_R8: {
      HRESULT failure = S_OK;
      const auto n = numberOf(in, failure);
      if (!n) return failure;
      const double d = toDouble(*n);
      // Only infinity that came from parsing text is treated as overflow; an infinite VT_R4 or
      // VT_R8 source converts as infinity.
      if (std::isinf(d) && n->kind == Number::Real && in.type() == VT_BSTR) return DISP_E_OVERFLOW;
      if (to == VT_R4) {
        // Finite values beyond FLT_MAX are refused instead of becoming float infinity. For example
        // 1e300 gives DISP_E_OVERFLOW.
        if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) return DISP_E_OVERFLOW;
        out = Variant::r4(static_cast<float>(d));
      } else {
        out = Variant::r8(d);
      }
      return S_OK;
    }
    default: {
      const auto range = integerRange(to);
      // Every known code not handled above is an integer kind with a range, so this branch is
      // reached only by codes that were already refused at the top.
      if (!range) return DISP_E_BADVARTYPE;
      HRESULT failure = S_OK;
      const auto n = numberOf(in, failure);
      if (!n) return failure;
      // Passing whether the source was VT_BOOL lets a true value wrap into unsigned targets.
      return toInteger(*n, to, *range, out, in.type() == VT_BOOL);
    }
  }
}

}  // namespace kelm
