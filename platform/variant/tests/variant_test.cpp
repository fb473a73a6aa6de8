/*
 * Checks changeType against a table of source values, targets, expected HRESULTs and results,
 * covering range-checked narrowing, half-to-even rounding, VT_BOOL as -1, locale-free text parsing
 * and formatting, and VT_EMPTY. Further tests cover the process locale, unknown type codes, zeroOf
 * and type-aware equality.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "platform/variant/variant.h"

namespace kelm {
namespace {

// One table row. When result is a failure code, expected is left as VT_EMPTY and the test instead
// checks that out was not touched.
struct Conversion {
  Variant in;
  VarType to;
  HRESULT result;
  Variant expected;  // meaningful when result is S_OK
};

const Conversion kConversions[] = {
    // Numeric narrowing: in range, out of range, rounding half to even.
    {Variant::i4(127), VT_I1, S_OK, Variant::i1(127)},
    {Variant::i4(128), VT_I1, DISP_E_OVERFLOW, {}},
    {Variant::i4(-129), VT_I1, DISP_E_OVERFLOW, {}},
    {Variant::i4(-1), VT_UI2, DISP_E_OVERFLOW, {}},
    {Variant::i4(65535), VT_UI2, S_OK, Variant::ui2(65535)},
    {Variant::ui4(4000000000u), VT_I4, DISP_E_OVERFLOW, {}},
    {Variant::ui8(UINT64_MAX), VT_I8, DISP_E_OVERFLOW, {}},
    {Variant::i8(INT64_MIN), VT_I8, S_OK, Variant::i8(INT64_MIN)},
    {Variant::r8(2.5), VT_I4, S_OK, Variant::i4(2)},
    {Variant::r8(3.5), VT_I4, S_OK, Variant::i4(4)},
    {Variant::r8(-2.5), VT_I2, S_OK, Variant::i2(-2)},
    {Variant::r8(32767.4), VT_I2, S_OK, Variant::i2(32767)},
    {Variant::r8(32767.5), VT_I2, DISP_E_OVERFLOW, {}},
    {Variant::r8(-0.4), VT_UI1, S_OK, Variant::ui1(0)},
    {Variant::r8(1e300), VT_R4, DISP_E_OVERFLOW, {}},
    {Variant::r8(1e300), VT_I8, DISP_E_OVERFLOW, {}},
    {Variant::r4(1.5f), VT_R8, S_OK, Variant::r8(1.5)},
    {Variant::integer(5), VT_I4, S_OK, Variant::i4(5)},
    {Variant::i4(7), VT_UINT, S_OK, Variant::uinteger(7)},
    // VT_BOOL: true is -1.
    {Variant::boolean(true), VT_I2, S_OK, Variant::i2(-1)},
    {Variant::boolean(true), VT_R8, S_OK, Variant::r8(-1.0)},
    {Variant::boolean(true), VT_UI1, S_OK, Variant::ui1(255)},
    {Variant::boolean(false), VT_UI4, S_OK, Variant::ui4(0)},
    {Variant::boolean(true), VT_BSTR, S_OK, Variant::bstr("-1")},
    {Variant::i4(-7), VT_BOOL, S_OK, Variant::boolean(true)},
    {Variant::r8(0.0), VT_BOOL, S_OK, Variant::boolean(false)},
    {Variant::bstr(" True "), VT_BOOL, S_OK, Variant::boolean(true)},
    {Variant::bstr("false"), VT_BOOL, S_OK, Variant::boolean(false)},
    {Variant::bstr("0"), VT_BOOL, S_OK, Variant::boolean(false)},
    {Variant::bstr("yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
    // Strings to numbers: '.' only, spaces allowed, garbage refused.
    {Variant::bstr("12.5"), VT_R8, S_OK, Variant::r8(12.5)},
    {Variant::bstr(" -3 "), VT_I4, S_OK, Variant::i4(-3)},
    {Variant::bstr("+42"), VT_UI1, S_OK, Variant::ui1(42)},
    {Variant::bstr("12.5"), VT_I4, S_OK, Variant::i4(12)},
    {Variant::bstr("1e3"), VT_I2, S_OK, Variant::i2(1000)},
    {Variant::bstr("300"), VT_UI1, DISP_E_OVERFLOW, {}},
    {Variant::bstr("18446744073709551615"), VT_UI8, S_OK, Variant::ui8(UINT64_MAX)},
    {Variant::bstr("-9223372036854775808"), VT_I8, S_OK, Variant::i8(INT64_MIN)},
    {Variant::bstr("99999999999999999999"), VT_UI8, DISP_E_OVERFLOW, {}},
    {Variant::bstr("1e400"), VT_R8, DISP_E_OVERFLOW, {}},
    {Variant::bstr("12,5"), VT_R8, DISP_E_TYPEMISMATCH, {}},
    {Variant::bstr(""), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {Variant::bstr("--1"), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {Variant::bstr("abc"), VT_R4, DISP_E_TYPEMISMATCH, {}},
    // Numbers to strings.
    {Variant::r8(0.1), VT_BSTR, S_OK, Variant::bstr("0.1")},
    {Variant::r4(0.1f), VT_BSTR, S_OK, Variant::bstr("0.1")},
    {Variant::r8(1.0 / 3.0), VT_BSTR, S_OK, Variant::bstr("0.333333333333333")},
    {Variant::r8(1.5e20), VT_BSTR, S_OK, Variant::bstr("1.5E+20")},
    {Variant::r8(-250.0), VT_BSTR, S_OK, Variant::bstr("-250")},
    {Variant::i8(INT64_MIN), VT_BSTR, S_OK, Variant::bstr("-9223372036854775808")},
    {Variant::ui8(UINT64_MAX), VT_BSTR, S_OK, Variant::bstr("18446744073709551615")},
    // VT_EMPTY both ways.
    {Variant(), VT_I4, S_OK, Variant::i4(0)},
    {Variant(), VT_BSTR, S_OK, Variant::bstr("")},
    {Variant(), VT_BOOL, S_OK, Variant::boolean(false)},
    {Variant::r8(5), VT_EMPTY, S_OK, Variant()},
};

TEST(ChangeType, FollowsTheAutomationRules) {
  for (const auto& c : kConversions) {
    // The sentinel starts in out so that a failing conversion which wrote to out anyway is
    // detected in the else branch.
    Variant out = Variant::i4(12345);  // must stay untouched on failure
    const HRESULT hr = changeType(c.in, c.to, out);
    // Describes the row as type, text and target for the failure messages, for example "VT_R8
    // '2.5' -> VT_I4".
    const std::string what = std::string(varTypeName(c.in.type())) + " '" + toText(c.in) + "' -> " +
                             std::string(varTypeName(c.to));
    EXPECT_EQ(hr, c.result) << what;
    if (c.result == S_OK)
      EXPECT_EQ(out, c.expected) << what << " gave " << varTypeName(out.type()) << " '"
                                 << toText(out) << "'";
    else
      EXPECT_EQ(out, Variant::i4(12345)) << what;
  }
}

TEST(ChangeType, IgnoresTheProcessLocale) {
  // A GUI sets the user's locale; a comma-decimal locale must change nothing.
  const char* chosen = std::setlocale(LC_ALL, "ru_RU.UTF-8");
  if (!chosen) chosen = std::setlocale(LC_ALL, "de_DE.UTF-8");
  if (!chosen) GTEST_SKIP() << "no comma-decimal locale installed";
  Variant out;
  EXPECT_EQ(changeType(Variant::r8(2.75), VT_BSTR, out), S_OK);
  EXPECT_EQ(out.asString(), "2.75");
  EXPECT_EQ(changeType(Variant::bstr("2.75"), VT_R8, out), S_OK);
  EXPECT_EQ(out.asDouble(), 2.75);
  // Restores the "C" locale so later tests do not run under the comma locale.
  std::setlocale(LC_ALL, "C");
}

TEST(ChangeType, UnknownTypeCodesAreRefused) {
  Variant out;
  // 7 is not one of the codes accepted by isKnownVarType, so changeType refuses it before any
  // conversion.
  EXPECT_EQ(changeType(Variant::i4(1), static_cast<VarType>(7), out), DISP_E_BADVARTYPE);
  EXPECT_FALSE(isKnownVarType(9));
  EXPECT_TRUE(isKnownVarType(VT_UINT));
}

TEST(Variant, ZeroOfEveryTypeKeepsItsType) {
  for (VarType vt : {VT_I1, VT_I2, VT_I4, VT_I8, VT_INT, VT_UI1, VT_UI2, VT_UI4, VT_UI8, VT_UINT,
                     VT_R4, VT_R8, VT_BOOL, VT_BSTR}) {
    // zeroOf converts VT_EMPTY, so this checks that every integer, real, bool and string target
    // gives a false-valued result of exactly that type.
    const Variant zero = Variant::zeroOf(vt);
    EXPECT_EQ(zero.type(), vt);
    EXPECT_FALSE(zero.asBool());
  }
}

TEST(Variant, EqualityNeedsTypeAndValue) {
  EXPECT_EQ(Variant::i4(1), Variant::i4(1));
  // The same numeric value under different type codes is unequal, because operator== compares
  // type_ before the stored value.
  EXPECT_NE(Variant::i4(1), Variant::integer(1));
  EXPECT_NE(Variant::ui2(1), Variant::ui4(1));
  EXPECT_EQ(Variant::boolean(true).asVariantBool(), VARIANT_TRUE);
}

}  // namespace
}  // namespace kelm
