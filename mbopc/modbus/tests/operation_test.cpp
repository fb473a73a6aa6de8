/*
 * Checks modbus_operation. create keeps only functions 1 to 6, 15 and 16 and zeroes every other
 * field. set_range stores a start and count only within each function's limits. encode_request
 * lays out a request PDU from function, range, slave and data, and decode_reply checks a reply
 * against the operation and keeps its data. Results are 0, op_bad_function, op_bad_reply or a
 * negative exception code.
 */
#include <gtest/gtest.h>

#include "mbopc/modbus/modbus_operation.h"
#include "mbopc/modbus/tests/hex.h"

namespace kelm::mbopc {
namespace {

using test::hex;
using test::to_hex;

TEST(ModbusOperation, CreateKeepsOnlyBuildableFunctions) {
  const struct {
    int function, kept;
  } cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4},  {5, 5},  {6, 6},  {15, 15}, {16, 16},
               {0, 0}, {7, 0}, {8, 0}, {17, 0}, {23, 0}, {-3, 0}, {131, 0}};
  // Unsupported numbers, including negatives and values above 255, all yield function 0 rather
  // than an error.
  for (const auto& c : cases) {
    const auto op = modbus_operation::create(c.function);
    EXPECT_EQ(op.function(), c.kept) << c.function;
    EXPECT_EQ(op.start(), 0);
    EXPECT_EQ(op.count(), 0);
    EXPECT_EQ(op.slave(), 0);
    EXPECT_EQ(op.users(), 0);
    EXPECT_EQ(op.cycle_stamp(), 0);
  }
}

TEST(ModbusOperation, SetRangeHonoursFunctionLimits) {
  const struct {
    int function, start, count;
    bool stored;
  } cases[] = {
      {1, 0, 2000, true},  {1, 0, 2001, false},  {2, 5, 1, true},     {2, 5, 0, false},
      {3, 100, 125, true}, {3, 100, 126, false}, {4, 0, 1, true},     {4, 0, -1, false},
      {15, 0, 1968, true}, {15, 0, 1969, false}, {16, 0, 120, true},  {16, 0, 121, false},
      {5, 7, 0, true},     {5, 7, 12345, true},  {6, 65535, 0, true}, {0, 1, 1, false},
      {3, 65535, 1, true}, {3, 65536, 1, false}, {3, -1, 1, false},   {6, 70000, 1, false},
  };
  // Reads of coils and inputs allow up to 2000, reads of registers 125, coil writes 1968 and
  // register writes 120, each at least one. Functions 5 and 6 store any count, and every start
  // must lie in 0 to 65535.
  for (const auto& c : cases) {
    auto op = modbus_operation::create(c.function);
    op.set_range(11, 1);  // a previous range that must survive a refusal
    // For function 0 the first set_range is refused too, so a refusal there must leave the range
    // at 0 rather than 11.
    const bool had_previous = op.start() == 11;
    op.set_range(c.start, c.count);
    if (c.stored) {
      EXPECT_EQ(op.start(), c.start) << c.function << " " << c.start << " " << c.count;
      EXPECT_EQ(op.count(), c.count) << c.function << " " << c.start << " " << c.count;
    } else {
      EXPECT_EQ(op.start(), had_previous ? 11 : 0) << c.function << " " << c.count;
      EXPECT_EQ(op.count(), had_previous ? 1 : 0) << c.function << " " << c.count;
    }
  }
}

TEST(ModbusOperation, EncodeRequestLayouts) {
  const struct {
    const char* name;
    int function, start, count;
    const char* data;
    int slave_field, address;
    const char* request;
  } cases[] = {
      {"read holding", 3, 0, 10, "", 0, 1, "01 03 00 00 00 0A"},
      {"read coils", 1, 0x0102, 0x07D0, "", 0, 17, "11 01 01 02 07 D0"},
      {"read inputs", 4, 0xFFFF, 1, "", 0, 247, "F7 04 FF FF 00 01"},
      {"negative address uses slave field", 2, 3, 9, "", 42, -1, "2A 02 00 03 00 09"},
      {"coil on", 5, 0xAC, 1, "", 0, 1, "01 05 00 AC FF 00"},
      {"any non-zero is on", 5, 0xAC, -7, "", 0, 1, "01 05 00 AC FF 00"},
      {"coil off", 5, 0xAC, 0, "", 0, 1, "01 05 00 AC 00 00"},
      {"register as it lies", 6, 1, 0, "12 34 56", 0, 1, "01 06 00 01 12 34"},
      {"write coils", 15, 0x13, 10, "CD 01", 0, 1, "01 0F 00 13 00 0A 02 CD 01"},
      {"write registers", 16, 1, 2, "00 0A 01 02", 0, 1, "01 10 00 01 00 02 04 00 0A 01 02"},
  };
  // A non-negative address goes into the first byte, and -1 takes the slave field instead, as in
  // the 0x2A case. Function 5 turns any non-zero count into FF 00. Function 6 sends only the first
  // two data bytes. Functions 15 and 16 put the data's byte count before the data.
  for (const auto& c : cases) {
    auto op = modbus_operation::create(c.function);
    op.set_range(c.start, c.count);
    op.set_slave(c.slave_field);
    op.data() = hex(c.data);
    byte_vector out = hex("EE EE");  // replaced, not appended to
    EXPECT_EQ(op.encode_request(out, c.address), 0) << c.name;
    EXPECT_EQ(to_hex(out), c.request) << c.name;
  }
}

TEST(ModbusOperation, EncodeRequestRefusals) {
  byte_vector out;
  EXPECT_EQ(modbus_operation::create(7).encode_request(out, 1), op_bad_function);
  EXPECT_EQ(modbus_operation().encode_request(out, 1), op_bad_function);

  // A register write without its two value bytes must not send whatever
  // lies behind the data.
  auto write_reg = modbus_operation::create(6);
  // One data byte is refused rather than padded.
  write_reg.data() = hex("12");
  EXPECT_EQ(write_reg.encode_request(out, 1), op_bad_function);

  // More data than one byte count can announce.
  auto write_regs = modbus_operation::create(16);
  write_regs.set_range(0, 120);
  write_regs.data().assign(256, 0);
  EXPECT_EQ(write_regs.encode_request(out, 1), op_bad_function);
  write_regs.data().assign(240, 0);
  EXPECT_EQ(write_regs.encode_request(out, 1), 0);
  // Seven header bytes (slave, function, start, count, byte count) plus 240 data bytes give 247,
  // and out[6] holds the byte count.
  EXPECT_EQ(out.size(), 247U);
  EXPECT_EQ(out[6], 240);
}

TEST(ModbusOperation, DecodeReply) {
  const struct {
    const char* name;
    int function;
    int slave_field, address;
    const char* payload;
    int result;
    const char* data;  // data vector afterwards
  } cases[] = {
      {"read registers", 3, 0, 1, "01 03 04 00 0A 01 02", 0, "00 0A 01 02"},
      {"byte count says 4, holds 2", 3, 0, 1, "01 03 04 00 0A", op_bad_reply, "AA"},
      {"byte count says 4, holds 6", 3, 0, 1, "01 03 04 00 0A 01 02 03 04", 0, "00 0A 01 02 03 04"},
      {"coils like inputs", 1, 0, 1, "01 01 02 CD 01", 0, "CD 01"},
      {"inputs", 2, 0, 1, "01 02 01 05", 0, "05"},
      {"input registers", 4, 0, 1, "01 04 02 FF FF", 0, "FF FF"},
      {"illegal data address", 3, 0, 1, "01 83 02", -258, "AA"},
      {"exception code 1", 16, 0, 1, "01 90 01", -257, "AA"},
      {"exception of another function", 3, 0, 1, "01 84 02", op_bad_reply, "AA"},
      {"wrong slave", 3, 0, 2, "01 03 02 00 01", op_bad_reply, "AA"},
      {"slave field used", 3, 5, -1, "05 03 02 00 01", 0, "00 01"},
      {"wrong function", 3, 0, 1, "01 04 02 00 01", op_bad_reply, "AA"},
      {"two bytes", 3, 0, 1, "01 03", op_bad_reply, "AA"},
      {"empty", 3, 0, 1, "", op_bad_reply, "AA"},
      {"write echo is not compared", 6, 0, 1, "01 06 00 09", 0, "AA"},
      {"write coils", 15, 0, 1, "01 0F 00 13 00 0A", 0, "AA"},
      {"write coil", 5, 0, 1, "01 05 00 AC FF 00", 0, "AA"},
      {"uncreated operation", 0, 0, 1, "01 00 00", op_bad_function, "AA"},
  };
  // Exception results are the negative of op_exception_base plus the code: code 2 gives -258 and
  // code 1 gives -257. An exception for a different function is a bad reply.
  for (const auto& c : cases) {
    auto op = modbus_operation::create(c.function);
    op.set_slave(c.slave_field);
    op.data() = hex("AA");
    // A byte count larger than the bytes present is refused, while surplus bytes are kept as data.
    // Every failure and every write reply leaves the "AA" data untouched.
    EXPECT_EQ(op.decode_reply(hex(c.payload), c.address), c.result) << c.name;
    byte_vector data;
    // take_data returns 0 and hands over the data vector whether or not decoding succeeded.
    EXPECT_EQ(op.take_data(data), 0);
    EXPECT_EQ(to_hex(data), c.data) << c.name;
  }
}

TEST(ModbusOperation, DataAndBookkeeping) {
  auto op = modbus_operation::create(3);
  op.data() = hex("01 02");
  // clear_data empties the vector, and take_data replaces out rather than appending to it.
  op.clear_data();
  byte_vector out = hex("FF");
  EXPECT_EQ(op.take_data(out), 0);
  EXPECT_TRUE(out.empty());
  op.add_user();
  op.add_user();
  op.set_cycle_stamp(17);
  EXPECT_EQ(op.users(), 2);
  EXPECT_EQ(op.cycle_stamp(), 17);
}

}  // namespace
}  // namespace kelm::mbopc
