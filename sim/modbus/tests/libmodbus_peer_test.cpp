/*
 * Runs the mbopc serial master, with its RTU codec, against a libmodbus RTU slave on a
 * pseudo-terminal, so an independent implementation checks the master's framing. Each test goes
 * through run, which encodes a request, transacts it and decodes the reply. The test then compares
 * the returned data or the slave's tables.
 */
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <cstdio>
#include <cstdlib>

#include "mbopc/modbus/modbus_operation.h"
#include "mbopc/modbus/serio.h"
#include "mbopc/modbus/tests/hex.h"
#include "sim/modbus/libmodbus_slave.h"

namespace kelm::sim {
namespace {

using mbopc::modbus_operation;
using mbopc::test::hex;
using mbopc::test::to_hex;

// serio with the RTU codec against libmodbus's RTU slave on a pty.
class LibmodbusPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slave = libmodbus_rtu_slave::start(1);
    if (!slave) {
      std::fprintf(stderr, "no pty or libmodbus context: skipped\n");
      // Exit status 77 marks the run as skipped rather than failed; _Exit leaves at once, without
      // running destructors.
      std::_Exit(77);
    }
    ASSERT_TRUE(io.open(slave->path())) << io.status() << " " << io.system_error();
    ASSERT_TRUE(io.set_params(115200, 8, 0, 0));
    io.codec = &rtu;
  }

  // Results fall in separate bands: -100 when encoding fails, -1000 minus the serio status when
  // the transaction fails, otherwise decode_reply's result.
  int run(modbus_operation& op, int address = 1) {
    mbopc::byte_vector request;
    if (op.encode_request(request, address) != 0) return -100;
    mbopc::byte_vector reply;
    if (!io.transact(request, reply, true)) return -1000 - io.status();
    return op.decode_reply(reply, address);
  }

  std::unique_ptr<libmodbus_rtu_slave> slave;
  mbopc::modbus_rtu_codec rtu;
  mbopc::serio io;
};

TEST_F(LibmodbusPeerTest, Reads) {
  slave->mapping()->tab_bits[3] = 1;
  slave->mapping()->tab_bits[9] = 1;
  // Coils 3 and 9 read back as 0x08 (bit 3) and 0x02 (bit 1 of the second byte). The null case is
  // the largest read, 125 registers, and is checked by its size and its last register.
  const struct {
    int function, start, count;
    const char* data;
  } cases[] = {
      {3, 100, 3, "00 64 00 65 00 66"},
      {4, 0, 2, "10 00 10 01"},
      {1, 0, 10, "08 02"},
      {2, 0, 10, "49 02"},
      {3, 0, 125, nullptr},
  };
  for (const auto& c : cases) {
    auto op = modbus_operation::create(c.function);
    op.set_range(c.start, c.count);
    ASSERT_EQ(run(op), 0) << c.function;
    if (c.data) {
      EXPECT_EQ(to_hex(op.data()), c.data) << c.function;
    } else {
      ASSERT_EQ(op.data().size(), 250U);
      // The last register, 124, sits in bytes 248 and 249.
      EXPECT_EQ(op.data()[248], 0);
      EXPECT_EQ(op.data()[249], 124);
    }
  }
}

TEST_F(LibmodbusPeerTest, Writes) {
  auto reg = modbus_operation::create(6);
  reg.set_range(7, 0);
  reg.data() = hex("AB CD");
  ASSERT_EQ(run(reg), 0);
  EXPECT_EQ(slave->holding(7), 0xABCD);

  auto regs = modbus_operation::create(16);
  regs.set_range(20, 3);
  regs.data() = hex("00 01 00 02 FF FF");
  ASSERT_EQ(run(regs), 0);
  EXPECT_EQ(slave->holding(20), 1);
  EXPECT_EQ(slave->holding(21), 2);
  EXPECT_EQ(slave->holding(22), 0xFFFF);

  auto coil = modbus_operation::create(5);
  coil.set_range(5, 1);
  ASSERT_EQ(run(coil), 0);
  EXPECT_TRUE(slave->coil(5));
  // For function 5 the second argument of set_range selects on or off, as the checks after each
  // run show.
  coil.set_range(5, 0);
  ASSERT_EQ(run(coil), 0);
  EXPECT_FALSE(slave->coil(5));

  auto coils = modbus_operation::create(15);
  coils.set_range(10, 10);
  // 0x05 sets bits 0 and 2, and 0x02 sets bit 1 of the second byte, so coils 10, 12 and 19 end up
  // on.
  coils.data() = hex("05 02");
  ASSERT_EQ(run(coils), 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(slave->coil(10 + i), i == 0 || i == 2 || i == 9) << i;
}

TEST_F(LibmodbusPeerTest, ExceptionAndWrongSlave) {
  auto beyond = modbus_operation::create(3);
  beyond.set_range(999, 5);
  // An exception reply decodes as -(256 + code).
  EXPECT_EQ(run(beyond), -(256 + MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS));

  // Shortens the wait for the reply that slave 2 never sends.
  io.answer_timeout = 200000;
  auto op = modbus_operation::create(3);
  op.set_range(0, 1);
  EXPECT_EQ(run(op, 2), -1000 - mbopc::serio_no_reply);
  // The line is still good for the right slave afterwards.
  EXPECT_EQ(run(op, 1), 0);
  EXPECT_EQ(to_hex(op.data()), "00 00");
}

}  // namespace
}  // namespace kelm::sim
