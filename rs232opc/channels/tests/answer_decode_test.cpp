/*
 * Checks the answer decoders against hand-built answers, comparing each TagUpdate's value and
 * quality in tag-set order. words builds multi-channel answer data from 16-bit words. The cases
 * cover the no-value marks, words below -2000, the rules that differ between temperature and
 * set-point tags, the per-channel scales of set G, and values kept unchanged when nothing valid
 * arrived.
 */
#include "rs232opc/channels/answer_decode.h"

#include <gtest/gtest.h>

#include <vector>

#include "rs232opc/channels/value_codecs.h"

namespace kelm::rs232 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Multi-channel answer data (after the echo) from 16-bit words.
Bytes words(std::initializer_list<std::uint16_t> list, std::size_t total = 33) {
  // Each word goes low byte first, so 0x04D2 becomes D2 04. resize pads with zero bytes up to
  // total, 33 by default, so any word not listed reads as 0.
  Bytes out;
  for (std::uint16_t w : list) {
    out.push_back(static_cast<std::uint8_t>(w & 0xFF));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  out.resize(total, 0);
  return out;
}

// After the first byte come three bytes per value (m0, m1, e), with m = 0x0190 = 400. e 0x12 gives
// 400·2^2 = 1600 and 0x52 gives 100. 0x92 gives -1600, which is below -273, and the last e, 0x63,
// is the no-value mark; both fail with 0.0.
TEST(Dv123Answer, ValuesGoToTheirTags) {
  // Echo, then Tprod, Tsux, Tvlag, Vlag.
  const Bytes answer{0x55, 0x90, 0x01, 0x12, 0x90, 0x01, 0x52, 0x90, 0x01, 0x92, 0, 0, 0x63};
  const auto u = decodeDv123(answer);
  ASSERT_EQ(u.size(), 4u);
  // Tag order: Tsux, Tvlag, Tprod, Vlag.
  EXPECT_EQ(u[0], (TagUpdate{100.0, opc::kQualityGood}));
  EXPECT_EQ(u[1], (TagUpdate{0.0, opc::kQualityDeviceFailure}));
  EXPECT_EQ(u[2], (TagUpdate{1600.0, opc::kQualityGood}));
  EXPECT_EQ(u[3], (TagUpdate{0.0, opc::kQualityDeviceFailure}));
}

// Bytes 6-7 hold 0x1FE7, which is -25 in 13 bits, or -2.5 in tenths. Byte 8 = 0x02 turns on only
// Rele2. U1 0x00FA = 250 gives 25.0 and U2 0x000A gives 1.0. The Delta words 0xBBBB and 0xAAAA
// leave the stored value unchanged (nullopt).
TEST(Dv306Answer, FieldsAndGaps) {
  Bytes a(21, 0);
  a[0] = 0x46;
  a[1] = 0xE0;
  a[2] = 0x10;
  a[6] = 0xE7;  // Temperature -2.5
  a[7] = 0x1F;
  a[8] = 0x02;   // Rele2 on
  a[11] = 0xFA;  // U1 25.0
  a[12] = 0x00;
  a[13] = 0xBB;  // Delta1 no value
  a[14] = 0xBB;
  a[15] = 0x0A;  // U2 1.0
  a[17] = 0xAA;  // Delta2 no value
  a[18] = 0xAA;
  const auto u = decodeDv306(a);
  ASSERT_EQ(u.size(), 7u);
  EXPECT_EQ(u[0], (TagUpdate{-2.5, opc::kQualityGood}));
  EXPECT_EQ(u[1], (TagUpdate{0.0, opc::kQualityGood}));
  EXPECT_EQ(u[2], (TagUpdate{1.0, opc::kQualityGood}));
  EXPECT_EQ(u[3], (TagUpdate{25.0, opc::kQualityGood}));
  EXPECT_EQ(u[4], (TagUpdate{1.0, opc::kQualityGood}));
  EXPECT_EQ(u[5], (TagUpdate{std::nullopt, opc::kQualitySensorFailure}));  // value kept
  EXPECT_EQ(u[6], (TagUpdate{std::nullopt, opc::kQualitySensorFailure}));
}

// 0x8100 is -32512 and 0xF82F is -2001, both below -2000, so each keeps its old value with sensor
// failure. 0xF830 = -2000 still reads -200.0. For temperatures a no-value word gives 0.0; for Ust
// it keeps the value with a configuration error. 0xFFF6 = -10 gives -1.0.
TEST(MultiAnswer, TemperatureWordRules) {
  // Type 3: Temperature1..8 from words 0..7 at scale 10, Ust1..8 from 8..15.
  const Bytes first = words({0xBBBB, 0x8100, 0xF82F, 0xF830, 0x04D2, 0xAAAA, 0, 1,  //
                             0xBBBB, 0x0064, 0xFFF6, 0, 0, 0, 0, 0});
  const auto u = decodeMulti(3, {first, {}, false, 1});
  ASSERT_EQ(u.size(), 16u);
  EXPECT_EQ(u[0], (TagUpdate{0.0, opc::kQualitySensorFailure}));
  EXPECT_EQ(u[1], (TagUpdate{std::nullopt, opc::kQualitySensorFailure}));
  EXPECT_EQ(u[2], (TagUpdate{std::nullopt, opc::kQualitySensorFailure}));
  EXPECT_EQ(u[3], (TagUpdate{-200.0, opc::kQualityGood}));
  EXPECT_EQ(u[4], (TagUpdate{123.4, opc::kQualityGood}));
  EXPECT_EQ(u[5], (TagUpdate{0.0, opc::kQualitySensorFailure}));
  EXPECT_EQ(u[8], (TagUpdate{std::nullopt, opc::kQualityConfigError}));  // Ust: value kept
  EXPECT_EQ(u[9], (TagUpdate{10.0, opc::kQualityGood}));
  EXPECT_EQ(u[10], (TagUpdate{-1.0, opc::kQualityGood}));
}

// With all-zero answers only the number of updates matters, and it equals each type's tag-set
// size. Type 2 is not a multi-channel type and gets no updates.
TEST(MultiAnswer, SetSizesPerType) {
  const Bytes first = words({});
  const Bytes second = words({});
  const struct {
    int type;
    std::size_t tags;
  } cases[] = {{3, 16}, {8, 8}, {9, 12}, {10, 12}, {11, 16}, {12, 24}, {13, 24}, {14, 24}};
  for (const auto& c : cases) {
    EXPECT_EQ(decodeMulti(c.type, {first, second, true, 1}).size(), c.tags) << c.type;
  }
  EXPECT_TRUE(decodeMulti(2, {first, second, true, 1}).empty());
}

// Set D: word 6 = 0x8100 is out of range for MustGvs. Set E: its four extra tags take words 8, 9,
// 10 and 12 and leave quality unchanged; 0x50 = 80 gives 8.0. Set F: the Low set points take words
// 8 to 11 and the High set points words 12 to 15, and a no-value word gives 0.0 with a
// configuration error.
TEST(MultiAnswer, SetsDEAndF) {
  Bytes d = words({0x00FA, 0xAAAA, 0, 0, 0, 0, 0x8100, 0x0001});
  const auto ud = decodeMulti(8, {d, {}, false, 1});
  EXPECT_EQ(ud[0], (TagUpdate{25.0, opc::kQualityGood}));
  EXPECT_EQ(ud[1], (TagUpdate{0.0, opc::kQualitySensorFailure}));
  EXPECT_EQ(ud[6], (TagUpdate{std::nullopt, opc::kQualitySensorFailure}));
  EXPECT_EQ(ud[7], (TagUpdate{1.0, opc::kQualityGood}));  // WorkOnFwd: bit 0 of byte 14

  const Bytes e = words({0, 0, 0, 0, 0, 0, 0, 0, 0x0010, 0x0020, 0x0030, 0x9999, 0x0050});
  const auto ue = decodeMulti(9, {e, {}, false, 1});
  ASSERT_EQ(ue.size(), 12u);
  EXPECT_EQ(ue[8], (TagUpdate{1.6, std::nullopt}));  // quality unchanged
  EXPECT_EQ(ue[9], (TagUpdate{3.2, std::nullopt}));
  EXPECT_EQ(ue[10], (TagUpdate{4.8, std::nullopt}));
  EXPECT_EQ(ue[11], (TagUpdate{8.0, std::nullopt}));  // word 12, word 11 skipped

  const Bytes f = words({1, 2, 3, 4, 9, 9, 9, 9, 0xAAAA, 0x0011, 0, 0, 0xBBBB, 0x0022});
  const auto uf = decodeMulti(10, {f, {}, false, 1});
  ASSERT_EQ(uf.size(), 12u);
  EXPECT_EQ(uf[3], (TagUpdate{0.4, opc::kQualityGood}));
  EXPECT_EQ(uf[4], (TagUpdate{0.0, opc::kQualityConfigError}));  // Ust1_Low
  EXPECT_EQ(uf[5], (TagUpdate{1.7, opc::kQualityGood}));
  EXPECT_EQ(uf[8], (TagUpdate{0.0, opc::kQualityConfigError}));  // Ust1_High
  EXPECT_EQ(uf[9], (TagUpdate{3.4, opc::kQualityGood}));
}

// The second answer's bytes 16 onward hold one scale byte b per channel, and scaleFromByte gives
// 10^(5-b). So b = 3 reads 1234 as 12.34, and b = 5 reads Ust2's 500 and Delta2's 250 unchanged.
// Ust comes from words 8 to 15 of the first answer, Delta from words 0 to 7 of the second.
TEST(MultiAnswer, SetGScales) {
  Bytes first = words({1234, 0, 0, 0, 0, 0, 0, 0, 0xBBBB, 500});
  Bytes second = words({0xBBBB, 250});
  second[16] = 3;  // channel 1: scale 100
  second[17] = 5;  // channel 2: scale 1
  const auto u12 = decodeMulti(12, {first, second, true, 1});
  EXPECT_EQ(u12[0], (TagUpdate{12.34, opc::kQualityGood}));
  EXPECT_EQ(u12[8], (TagUpdate{0.0, opc::kQualitySensorFailure}));   // Ust1 0xBBBB
  EXPECT_EQ(u12[9], (TagUpdate{500.0, opc::kQualityGood}));          // Ust2 at scale 1
  EXPECT_EQ(u12[16], (TagUpdate{0.0, opc::kQualitySensorFailure}));  // Delta1 0xBBBB
  EXPECT_EQ(u12[17], (TagUpdate{250.0, opc::kQualityGood}));

  // Type 12 without its second answer: the scale is unknown, values stay.
  const auto lost = decodeMulti(12, {first, second, false, 1});
  EXPECT_EQ(lost[0], (TagUpdate{std::nullopt, opc::kQualityLastKnown}));
  EXPECT_EQ(lost[16], (TagUpdate{0.0, opc::kQualitySensorFailure}));

  // Type 14: the divider index decides; type 13 always 10.
  const struct {
    int type, divider;
    double value;
  } cases[] = {{14, 0, 123.4}, {14, 1, 1234.0}, {14, 3, 12.34}, {13, 3, 123.4}};
  for (const auto& c : cases) {
    const auto u = decodeMulti(c.type, {first, second, true, c.divider});
    EXPECT_EQ(u[0], (TagUpdate{c.value, opc::kQualityGood})) << c.type << "/" << c.divider;
  }
  // Type 13's failed second request: every Delta reads 0xBBBB.
  const auto u13 = decodeMulti(13, {first, second, false, 1});
  for (std::size_t i = 16; i < 24; ++i)
    EXPECT_EQ(u13[i], (TagUpdate{0.0, opc::kQualitySensorFailure})) << i;
}

}  // namespace
}  // namespace kelm::rs232
