/*
 * Table-driven tests of decode_value and encode_value. Each case gives a data type code,
 * signedness, byte order, string length, register bytes in hex and the Variant they stand for.
 * Each case must decode to that value and its opc_type, and encoding the value must give the same
 * bytes back. Further tests cover a value's offset within an operation's data, too-short data,
 * item_count, rejected writes, XML type names and value_text.
 */
#include "mbopc/model/data_type.h"

#include <gtest/gtest.h>

#include "mbopc/modbus/tests/hex.h"

namespace kelm::mbopc {
namespace {

using test::hex;
using test::to_hex;

// length matters only for type_string; every other case uses 0.
struct conversion_case {
  const char* what;
  int code;
  bool is_signed;
  byte_order order;
  int length;  // strings
  const char* bytes;
  Variant value;
};

// Short aliases keep the table rows on one line each.
constexpr auto M = byte_order::motorola;
constexpr auto I = byte_order::intel;

// Every type, both byte orders, signed and unsigned: register bytes as they
// come off the wire and the OPC value they stand for.
const conversion_case kCases[] = {
    {"char signed", type_char, true, M, 0, "FE", Variant::i1(-2)},
    {"char unsigned", type_char, false, I, 0, "FE", Variant::ui1(254)},
    {"short motorola", type_short, true, M, 0, "FF 38", Variant::i2(-200)},
    {"short intel", type_short, true, I, 0, "38 FF", Variant::i2(-200)},
    {"short unsigned", type_short, false, M, 0, "FF 38", Variant::ui2(65336)},
    {"long motorola", type_long, true, M, 0, "00 01 02 03", Variant::i4(0x00010203)},
    {"long intel", type_long, true, I, 0, "03 02 01 00", Variant::i4(0x00010203)},
    {"long unsigned", type_long, false, M, 0, "FF FF FF FE", Variant::ui4(0xFFFFFFFEu)},
    {"long64 motorola", type_long64, true, M, 0, "FF FF FF FF FF FF FF FF", Variant::i8(-1)},
    {"long64 intel", type_long64, false, I, 0, "08 07 06 05 04 03 02 01",
     Variant::ui8(0x0102030405060708ull)},
    {"float24 motorola", type_float24, true, M, 0, "41 20 00", Variant::r4(10.0f)},
    {"float24 intel", type_float24, false, I, 0, "00 20 41", Variant::r4(10.0f)},
    {"float motorola", type_float, true, M, 0, "3F C0 00 00", Variant::r4(1.5f)},
    {"float intel", type_float, true, I, 0, "00 00 C0 3F", Variant::r4(1.5f)},
    {"double motorola", type_double, true, M, 0, "40 09 21 FB 54 44 2D 18",
     Variant::r8(3.141592653589793)},
    {"double intel", type_double, true, I, 0, "18 2D 44 54 FB 21 09 40",
     Variant::r8(3.141592653589793)},
    {"string", type_string, true, M, 4, "41 42 43 00", Variant::bstr("ABC")},
    {"string cyrillic", type_string, true, M, 2, "CF F0", Variant::bstr("Пр")},
};

// Spaces become underscores because gtest accepts only letters, digits and underscores in
// parameter names.
std::string case_name(const ::testing::TestParamInfo<conversion_case>& param) {
  std::string name = param.param.what;
  for (char& ch : name)
    if (ch == ' ') ch = '_';
  return name;
}

class ConversionTable : public ::testing::TestWithParam<conversion_case> {};

TEST_P(ConversionTable, DecodesRegisterBytes) {
  const conversion_case& c = GetParam();
  Variant out;
  // The value starts at byte offset 0 of the data.
  ASSERT_EQ(decode_value(c.code, c.is_signed, c.order, c.length, hex(c.bytes), 0, out),
            decode_status::ok);
  EXPECT_EQ(out, c.value) << toText(out);
  // Also checks the Variant's type, e.g. "short unsigned" must come out as ui2, not i2.
  EXPECT_EQ(out.type(), opc_type(c.code, c.is_signed));
}

TEST_P(ConversionTable, EncodesTheSameBytes) {
  const conversion_case& c = GetParam();
  byte_vector out;
  ASSERT_TRUE(encode_value(c.code, c.is_signed, c.order, c.length, c.value, out));
  // Both sides go through to_hex so a mismatch prints readable bytes.
  EXPECT_EQ(to_hex(out), to_hex(hex(c.bytes)));
}

INSTANTIATE_TEST_SUITE_P(EveryType, ConversionTable, ::testing::ValuesIn(kCases), case_name);

TEST(DataType, ValueStartsAtItsRegisterInTheOperation) {
  // A type-3 variable at 0x10 in an operation starting at 0x0E: data bytes
  // 4..7.
  const byte_vector data = hex("AA AA BB BB 00 01 02 03");
  Variant out;
  // Registers are two bytes, so register 0x10 in an operation starting at 0x0E is at byte offset 2
  // * 2 = 4, where 00 01 02 03 begins.
  ASSERT_EQ(decode_value(type_long, false, M, 0, data, 2 * (0x10 - 0x0E), out), decode_status::ok);
  EXPECT_EQ(out, Variant::ui4(0x00010203));
  // From offset 6 only two bytes remain for a four-byte long, so decoding reports short_data.
  EXPECT_EQ(decode_value(type_long, false, M, 0, data, 6, out), decode_status::short_data);
}

TEST(DataType, ByteReadFromARegisterTakesItsFirstByte) {
  // A byte read with function 3 needs one whole register, and only its first byte is used, here
  // 0x12, even in Intel order.
  EXPECT_EQ(item_count(type_char, 0, 3), 1);
  Variant out;
  ASSERT_EQ(decode_value(type_char, false, I, 0, hex("12 34"), 0, out), decode_status::ok);
  EXPECT_EQ(out, Variant::ui1(0x12));
}

TEST(DataType, ReadSizes) {
  // Worked counts: function 1 reads bits, 16 for a short; function 2 gives 8 bits for a char;
  // float24's three bytes round up to 2 registers; a double needs 4; a 5-byte string rounds up to
  // 3 registers.
  EXPECT_EQ(item_count(type_short, 0, 1), 16);  // bits for coils and inputs
  EXPECT_EQ(item_count(type_char, 0, 2), 8);
  EXPECT_EQ(item_count(type_float24, 0, 3), 2);
  EXPECT_EQ(item_count(type_double, 0, 4), 4);
  EXPECT_EQ(item_count(type_string, 5, 3), 3);
}

TEST(DataType, WritesOutOfRangeOrNotNumbersFail) {
  byte_vector out;
  // 40000 is above the signed short maximum 32767, and -1 does not fit an unsigned char.
  EXPECT_FALSE(encode_value(type_short, true, M, 0, Variant::i4(40000), out));
  EXPECT_FALSE(encode_value(type_char, false, M, 0, Variant::i4(-1), out));
  EXPECT_FALSE(encode_value(type_long, true, M, 0, Variant::bstr("abc"), out));
  // A text holding a number is accepted: "-3" encodes as the signed short FF FD.
  EXPECT_TRUE(encode_value(type_short, true, M, 0, Variant::bstr("-3"), out));
  EXPECT_EQ(to_hex(out), "FF FD");
}

TEST(DataType, NamesAndText) {
  EXPECT_EQ(xml_type_name(type_float24), "short");
  EXPECT_EQ(xml_type_name(type_long64), "long64");
  EXPECT_EQ(parse_xml_type_name("double"), type_double);
  // An unknown XML name falls back to type_short.
  EXPECT_EQ(parse_xml_type_name("decimal"), type_short);
  EXPECT_EQ(value_text(Variant::i2(-5)), "-5");
  EXPECT_EQ(value_text(Variant::ui4(4000000000u)), "4000000000");
  EXPECT_EQ(value_text(Variant::r4(10.0f)), "10.000000");
  EXPECT_EQ(value_text(Variant::boolean(true)), "TRUE");
  EXPECT_EQ(value_text(Variant::bstr("x")), "unknown");
  EXPECT_FALSE(valid_data_type(0));
  EXPECT_FALSE(valid_data_type(9));
}

}  // namespace
}  // namespace kelm::mbopc
