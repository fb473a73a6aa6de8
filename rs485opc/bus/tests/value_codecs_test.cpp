/*
 * Exercises the bus value codecs: SDOT decoding and the instrument's encoding procedure, 24- and
 * 32-bit IEEE floats with the error marker, the type-word decoder, UnivBaseType names, and reading
 * and writing by UnivBaseType. Decoded floats are compared with singleToDouble's result, so 46.1f
 * must reach clients as the double 46.1, not as its exact binary value. Each case sits in a table
 * with a label that gtest prints on failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "rs485opc/bus/univ_base_type.h"
#include "rs485opc/bus/value_codecs.h"

namespace kelm::rs485 {
namespace {

// Bytes on the wire and the float they stand for, shared by the decode and encode tables.
struct SdotCase {
  Bytes bytes;
  float value;
};

// Single-precision values reach clients as the decimal the instrument shows.
TEST(SingleToDouble, ShortestDecimalOfTheSingle) {
  struct Case {
    float single;
    double expected;
  };
  // The expected 21.123047 is the shortest text that reads back as the same single, not the exact
  // 21.123046875. 16777216 is 2^24.
  const Case cases[] = {
      {46.1f, 46.1},
      {44.1f, 44.1},
      {0.1f, 0.1},
      {-1.5f, -1.5},
      {21.123046875f, 21.123047},
      {123456.7f, 123456.7},
      {3.4028235e38f, 3.4028235e38},
      {1e-7f, 1e-7},
      {0.0f, 0.0},
      {16777216.0f, 16777216.0},
  };
  for (const Case& c : cases) EXPECT_EQ(singleToDouble(c.single), c.expected) << c.single;
  // Non-finite singles skip the text round trip and are widened unchanged.
  EXPECT_TRUE(std::isnan(singleToDouble(std::nanf(""))));
  EXPECT_TRUE(std::isinf(singleToDouble(-INFINITY)));
}

// Every decode of a single-precision field gives that decimal.
TEST(SingleToDouble, EveryFloatDecodeUsesIt) {
  struct Case {
    const char* what;
    std::optional<Variant> value;
    double expected;
  };
  const Bytes ieee32 = encodeIeee32(46.1f);
  // The same bytes, last first, feed type code 7, which assembles the single least significant
  // byte first.
  const Bytes reversed{ieee32[3], ieee32[2], ieee32[1], ieee32[0]};
  // 0x41A8FC is the top of a single near 21.123047. SDOT 0x11CD has one decimal place and mantissa
  // 0x1CD = 461, giving 46.1.
  const Case cases[] = {
      {"IEEE32", readIeee32(ieee32).value, 46.1},
      {"SDOT 46.1", decodeTypeWord(1, 2, Bytes{0x11, 0xCD}), 46.1},
      {"plain 3 bytes (IEEE24)", decodeTypeWord(5, 2, Bytes{0x41, 0xA8, 0xFC}), 21.123047},
      {"plain 4 bytes (IEEE32)", decodeTypeWord(5, 2, ieee32), 46.1},
      {"reversed float", decodeTypeWord(7, 2, reversed), 46.1},
      {"tree IEEE24",
       readUnivValue(UnivBaseType::IEEE24, Bytes{0x41, 0xA8, 0xFC}, false).reading.value,
       21.123047},
      {"tree SDOT", readUnivValue(UnivBaseType::SDOT, Bytes{0x11, 0xCD}, false).reading.value,
       46.1},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.value.has_value()) << c.what;
    EXPECT_EQ(c.value->asDouble(), c.expected) << c.what;
  }
}

TEST(Sdot, Decodes) {
  // In the first byte, bit 7 is the sign, bits 4 to 6 are the decimal places, and the low nibble
  // is the top of the mantissa; up to three more bytes follow. 0x9A is sign, one place and
  // mantissa 10, so -1.0. 0x2FFFFF is two places over 0xFFFFF = 1048575, so 10485.75.
  const SdotCase cases[] = {
      {{0x9A}, -1.0f},
      {{0x0F}, 15.0f},
      {{0x05}, 5.0f},
      {{0x1A}, 1.0f},
      {{0x10, 0xC8}, 20.0f},
      {{0x10, 0x0F}, 1.5f},
      {{}, 0.0f},
      {{0x2F, 0xFF, 0xFF}, 10485.75f},
      {{0xB0, 0x01, 0x02, 0x03}, -66051.0f / 1000.0f},
      {{0x70, 0x00, 0x00, 0x01}, 1e-7f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(decodeSdot(c.bytes), c.value) << c.value;
}

TEST(Sdot, EncodesByTheInstrumentsProcedure) {
  // Whole values below 15 take one byte: 5.0 keeps zero places, and 1.0 becomes ten tenths (0x1A).
  // 1.5 is not whole, so it becomes 15 tenths in two bytes. 15.0 misses the one-byte form by the
  // strict bound and becomes 150 tenths. 1500 scales to 15000, which passes 4095, so the step is
  // undone and 0x5DC is sent with no places.
  const SdotCase cases[] = {
      {{0x05}, 5.0f},
      {{0x1A}, 1.0f},
      {{0x10, 0xC8}, 20.0f},
      {{0x10, 0x0F}, 1.5f},
      {{0x00}, 0.0f},
      {{0x9A}, -1.0f},
      {{0x90, 0x0F}, -1.5f},
      {{0x20, 0x7B}, 1.23f},
      {{0x10, 0x96}, 15.0f},
      {{0x05, 0xDC}, 1500.0f},
      {{0x10, 0xC3, 0x50}, 5000.0f},
      {{0x0F, 0xFF, 0xFE}, 1048574.0f},
  };
  for (const auto& c : cases) {
    const auto bytes = encodeSdot(c.value);
    ASSERT_TRUE(bytes) << c.value;
    EXPECT_EQ(*bytes, c.bytes) << c.value;
  }
}

TEST(Sdot, ValuesTooLargeAreNotSent) {
  // The three-byte mantissa stops below 1048575, and NaN and infinity fail every range test, so
  // none of these yields bytes.
  EXPECT_FALSE(encodeSdot(1048575.0f));
  EXPECT_FALSE(encodeSdot(-2e6f));
  EXPECT_FALSE(encodeSdot(NAN));
  EXPECT_FALSE(encodeSdot(INFINITY));
}

TEST(Sdot, EncodedValuesDecodeBackWithinTheMantissa) {
  for (float v : {0.5f, 2.0f, 7.25f, 14.0f, 99.9f, 123.4f, 4094.0f, 4095.0f, 5000.0f, 65535.0f,
                  999999.0f, -0.01f, -300.5f}) {
    const auto bytes = encodeSdot(v);
    ASSERT_TRUE(bytes) << v;
    // Scaling stops at four places or at the mantissa limit, so the tolerance is relative: 0.1
    // percent of the value plus a small floor.
    EXPECT_NEAR(decodeSdot(*bytes), v, std::fabs(v) * 1e-3f + 1e-6f) << v;
  }
}

TEST(Ieee, TwentyFourAndThirtyTwoBitFloats) {
  // IEEE24 is the top three bytes of the big-endian single. 10.0f is 0x41200000.
  EXPECT_FLOAT_EQ(decodeIeee24(Bytes{0x41, 0x20, 0x00}), 10.0f);
  EXPECT_EQ(encodeIeee24(10.0f), (Bytes{0x41, 0x20, 0x00}));
  EXPECT_EQ(encodeIeee24(0.1f), (Bytes{0x3D, 0xCC, 0xCC}));  // 3DCCCCCD truncated
  EXPECT_FLOAT_EQ(decodeIeee32(Bytes{0xC2, 0xC8, 0x00, 0x00}), -100.0f);
  EXPECT_EQ(encodeIeee32(-100.0f), (Bytes{0xC2, 0xC8, 0x00, 0x00}));
}

// The expected double, or none, and the quality readIeee32 must report.
struct Ieee32Case {
  const char* what;
  Bytes bytes;
  std::optional<double> value;
  std::uint16_t quality;
};

TEST(Ieee32, ReadingWithErrorMarker) {
  // A first byte of 0xF0 or more marks an error whose low nibble is the code. Code 5 adds the next
  // byte's low nibble, so 0xF5 0x03 gives 0x503. Lengths other than four or six are error answers
  // even without a marker and report code 0.
  const Ieee32Case cases[] = {
      {"value", {0x41, 0x20, 0x00, 0x00}, 10.0, kQualityGood},
      {"code 5 takes the second nibble", {0xF5, 0x03, 0x00, 0x00}, 0x503, kQualitySensorFailure},
      {"plain code", {0xF2, 0x00, 0x00, 0x00}, 2.0, kQualitySensorFailure},
      {"value and index", {0x41, 0x20, 0x00, 0x00, 0x00, 0x01}, 10.0, kQualityGood},
      {"marker and index", {0xF3, 0x00, 0x00, 0x00, 0x00, 0x01}, 3.0, kQualitySensorFailure},
      {"short error answer", {0xF4}, 4.0, kQualitySensorFailure},
      {"short answer without marker", {0x12, 0x34}, 0.0, kQualitySensorFailure},
      {"short code 5", {0xF5, 0x07}, 0x507, kQualitySensorFailure},
      {"nothing", {}, std::nullopt, kQualityBad},
  };
  for (const auto& c : cases) {
    const Reading r = readIeee32(c.bytes);
    EXPECT_EQ(r.quality, c.quality) << c.what;
    if (!c.value) {
      EXPECT_FALSE(r.value) << c.what;
      continue;
    }
    ASSERT_TRUE(r.value) << c.what;
    // Every value readIeee32 returns, error codes included, is a VT_R8.
    EXPECT_EQ(r.value->type(), VT_R8);
    EXPECT_DOUBLE_EQ(r.value->asDouble(), *c.value) << c.what;
  }
}

// code picks the decoder (1 SDOT, 5 plain, 7 reversed float), and kind 2 asks for a floating
// result.
struct TypeWordCase {
  const char* what;
  std::uint8_t code, kind;
  Bytes bytes;
  std::optional<Variant> value;
};

TEST(TypeWord, DecodesByCodeAndKind) {
  // 0x90 0x0F is -1.5, truncated toward zero to -1. Plain floating reads by length: one byte raw,
  // two big-endian, three as IEEE24, and four or more as IEEE32 from the first four. The reversed
  // 0x412C0000 is 10.75, truncated to 10.
  const TypeWordCase cases[] = {
      {"SDOT floating", 1, 2, {0x10, 0x0F}, Variant::r8(1.5)},
      {"SDOT integer truncates", 1, 0, {0x90, 0x0F}, Variant::i4(-1)},
      {"plain integer 1", 5, 0, {0xFE}, Variant::i4(254)},
      {"plain integer 3", 5, 0, {0x01, 0x02, 0x03}, Variant::i4(0x010203)},
      {"plain integer 4", 5, 0, {0x00, 0x01, 0x00, 0x00}, Variant::i4(65536)},
      {"kind 1 skips 3 bytes", 5, 1, {0x01, 0x02, 0x03}, std::nullopt},
      {"kind 1 takes 2 bytes", 5, 1, {0x01, 0x02}, Variant::i4(258)},
      {"plain integer too long", 5, 0, {1, 2, 3, 4, 5}, std::nullopt},
      {"plain floating 0", 5, 2, {}, Variant::r8(0.0)},
      {"plain floating 1", 5, 2, {0x07}, Variant::r8(7.0)},
      {"plain floating 2", 5, 2, {0x01, 0x00}, Variant::r8(256.0)},
      {"plain floating 3", 5, 2, {0x41, 0x20, 0x00}, Variant::r8(10.0)},
      {"plain floating 5", 5, 2, {0x41, 0x20, 0x00, 0x00, 0x00}, Variant::r8(10.0)},
      {"reversed float", 7, 2, {0x00, 0x00, 0x20, 0x41}, Variant::r8(10.0)},
      {"reversed float integer", 7, 0, {0x00, 0x00, 0x2C, 0x41}, Variant::i4(10)},
      {"reversed float short", 7, 2, {0x00, 0x20, 0x41}, std::nullopt},
      {"code 0 keeps", 0, 2, {0x01}, std::nullopt},
      {"code 2 keeps", 2, 0, {0x01}, std::nullopt},
      {"code 6 keeps", 6, 0, {0x01}, std::nullopt},
      {"code 8 keeps", 8, 0, {0x01}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeTypeWord(c.code, c.kind, c.bytes), c.value) << c.what;
}

// Names and parsing must round-trip every member. Matching is case-sensitive, so sdot is rejected
// with the error text.
TEST(UnivBaseType, NamesAndErrors) {
  EXPECT_EQ(univBaseTypeName(UnivBaseType::IEEE24), "IEEE24");
  EXPECT_EQ(univBaseTypeName(UnivBaseType::STR), "STR");
  EXPECT_EQ(univBaseTypeName(static_cast<UnivBaseType>(14)), "");
  for (int i = 0; i < kUnivBaseTypeCount; ++i) {
    const auto t = static_cast<UnivBaseType>(i);
    EXPECT_EQ(parseUnivBaseType(univBaseTypeName(t)).type, t);
  }
  const auto bad = parseUnivBaseType("sdot");
  EXPECT_FALSE(bad.type);
  EXPECT_EQ(bad.error, "sdot is not member of enum");
  EXPECT_EQ(univBaseTypeFromInt(13), UnivBaseType::STR);
  EXPECT_FALSE(univBaseTypeFromInt(14));
  EXPECT_FALSE(univBaseTypeFromInt(-1));
}

struct UnivReadCase {
  UnivBaseType type;
  Bytes bytes;
  bool indexSent;
  std::optional<Variant> value;
  std::uint16_t quality;
};

TEST(UnivValue, ReadsEachType) {
  // With indexSent, IEEE24, SDOT and the unsigned types drop the last two bytes, so 0x01 0x02 0x00
  // 0x05 reads as U_SHORT 258. IEEE32, TIME and STR keep the whole field. Signed types use the
  // SDOT layout: 0x100F is 1.5 and truncates to 1.
  const UnivReadCase cases[] = {
      {UnivBaseType::IEEE24, {0x41, 0x20, 0x00}, false, Variant::r8(10.0), kQualityGood},
      {UnivBaseType::IEEE24, {0x41, 0x20, 0x00, 0x00, 0x02}, true, Variant::r8(10.0), kQualityGood},
      {UnivBaseType::SDOT, {0x10, 0x0F, 0x00, 0x03}, true, Variant::r8(1.5), kQualityGood},
      {UnivBaseType::IEEE32,
       {0xF2, 0x00, 0x00, 0x00},
       false,
       Variant::r8(2.0),
       kQualitySensorFailure},
      {UnivBaseType::IEEE32,
       {0x41, 0x20, 0x00, 0x00, 0x00, 0x01},
       true,
       Variant::r8(10.0),
       kQualityGood},
      {UnivBaseType::IEEE32, {0x41, 0x20, 0x00, 0x00}, true, Variant::r8(10.0), kQualityGood},
      {UnivBaseType::IEEE32, {0xF2, 0x00, 0x01}, true, Variant::r8(2.0), kQualitySensorFailure},
      {UnivBaseType::U_BYTE, {0xFF}, false, Variant::i4(255), kQualityGood},
      {UnivBaseType::U_SHORT, {0x01, 0x02, 0x00, 0x05}, true, Variant::i4(258), kQualityGood},
      {UnivBaseType::U_INT, {0x00, 0x01, 0x00, 0x00}, false, Variant::i4(65536), kQualityGood},
      {UnivBaseType::S_BYTE, {0x9A}, false, Variant::i4(-1), kQualityGood},
      {UnivBaseType::S_SHORT, {0x10, 0x0F}, false, Variant::i4(1), kQualityGood},
      {UnivBaseType::STR, {'v', 'e', 'D'}, true, Variant::bstr("Dev"), kQualityGood},
      {UnivBaseType::TIME,
       {0x0C, 0x1E, 0x05, 0x31},
       true,
       Variant::bstr("12:30:05 "),
       kQualityGood},
      {UnivBaseType::BCD_TIME, {0x05, 0x10}, false, Variant::bstr("005 "), kQualityGood},
  };
  for (const auto& c : cases) {
    const auto r = readUnivValue(c.type, c.bytes, c.indexSent);
    EXPECT_TRUE(r.supported);
    EXPECT_EQ(r.reading.value, c.value) << univBaseTypeName(c.type);
    EXPECT_EQ(r.reading.quality, c.quality) << univBaseTypeName(c.type);
  }
  // U_BCD, BCD and numbers outside the enumeration report unsupported.
  EXPECT_FALSE(readUnivValue(UnivBaseType::U_BCD, Bytes{0x12}, false).supported);
  EXPECT_FALSE(readUnivValue(UnivBaseType::BCD, Bytes{0x12}, false).supported);
  EXPECT_FALSE(readUnivValue(static_cast<UnivBaseType>(20), Bytes{0x12}, false).supported);
}

struct WriteCase {
  const char* what;
  UnivBaseType type;
  Variant value;
  WriteStatus status;
  Bytes bytes;
};

TEST(UnivValue, EncodesWritesFromTheClientsValue) {
  // Floating types take only R8 or R4, and integer types only I2 or I4. Any other variant encodes
  // as zero and is still sent. Integer types send two big-endian bytes, so 0x12345 keeps 0x2345
  // and -2 becomes 0xFFFE.
  const WriteCase cases[] = {
      {"SDOT from R8", UnivBaseType::SDOT, Variant::r8(20.0), WriteStatus::Send, {0x10, 0xC8}},
      {"SDOT from R4", UnivBaseType::SDOT, Variant::r4(1.5f), WriteStatus::Send, {0x10, 0x0F}},
      {"SDOT from I4 writes 0", UnivBaseType::SDOT, Variant::i4(20), WriteStatus::Send, {0x00}},
      {"SDOT too large", UnivBaseType::SDOT, Variant::r8(1048575.0), WriteStatus::Nothing, {}},
      {"IEEE24", UnivBaseType::IEEE24, Variant::r8(10.0), WriteStatus::Send, {0x41, 0x20, 0x00}},
      {"IEEE32",
       UnivBaseType::IEEE32,
       Variant::r8(10.0),
       WriteStatus::Send,
       {0x41, 0x20, 0x00, 0x00}},
      {"U_SHORT from I4", UnivBaseType::U_SHORT, Variant::i4(300), WriteStatus::Send, {0x01, 0x2C}},
      {"U_INT in two bytes",
       UnivBaseType::U_INT,
       Variant::i4(0x12345),
       WriteStatus::Send,
       {0x23, 0x45}},
      {"U_BYTE from I2", UnivBaseType::U_BYTE, Variant::i2(7), WriteStatus::Send, {0x00, 0x07}},
      {"U_BYTE from R8 writes 0",
       UnivBaseType::U_BYTE,
       Variant::r8(7.0),
       WriteStatus::Send,
       {0x00, 0x00}},
      {"S_SHORT negative", UnivBaseType::S_SHORT, Variant::i4(-2), WriteStatus::Send, {0xFF, 0xFE}},
      {"TIME", UnivBaseType::TIME, Variant::r8(1.0), WriteStatus::UnsupportedType, {}},
      {"BCD_TIME", UnivBaseType::BCD_TIME, Variant::r8(1.0), WriteStatus::UnsupportedType, {}},
      {"U_BCD", UnivBaseType::U_BCD, Variant::i4(1), WriteStatus::UnsupportedType, {}},
      {"BCD", UnivBaseType::BCD, Variant::i4(1), WriteStatus::UnsupportedType, {}},
      {"STR", UnivBaseType::STR, Variant::bstr("x"), WriteStatus::UnsupportedType, {}},
  };
  for (const auto& c : cases) {
    const auto w = encodeUnivWrite(c.type, c.value);
    EXPECT_EQ(w.status, c.status) << c.what;
    EXPECT_EQ(w.data, c.bytes) << c.what;
  }
}

TEST(IndexBytes, AreAppendedAndRemoved) {
  // appendIndex adds a zero byte and then the index. withoutIndex drops the last two bytes and
  // returns shorter data as it is.
  Bytes data = {0x41, 0x20, 0x00};
  appendIndex(data, 3);
  EXPECT_EQ(data, (Bytes{0x41, 0x20, 0x00, 0x00, 0x03}));
  const auto value = withoutIndex(data);
  EXPECT_EQ(Bytes(value.begin(), value.end()), (Bytes{0x41, 0x20, 0x00}));
  EXPECT_TRUE(withoutIndex(Bytes{0x01}).size() == 1);
}

TEST(Str, ReversesTheCharacters) {
  // Bytes arrive last character first, so 4, 1, 1, V, D reads as DV114.
  EXPECT_EQ(decodeStr(Bytes{'4', '1', '1', 'V', 'D'}), "DV114");
  EXPECT_EQ(decodeStr(Bytes{}), "");
  EXPECT_EQ(decodeStr(Bytes{0xE2, 0xE5, 0xF0}), "рев");  // Windows-1251 bytes
}

}  // namespace
}  // namespace kelm::rs485
