/*
 * Tests modbus_sim_device from the master side. serio's opener builds an in-memory port on a
 * virtual clock and attaches a fresh simulator; the raw pointer to it stays valid because the port
 * owns the device. One suite runs once per framing. Other tests cover several slaves with a silent
 * one, an injected fault and the request log, option parsing, opening by a "sim:" port name, a pty
 * driven through the termios backend, and the command-line entry point.
 */
#include <gtest/gtest.h>

#include "mbopc/modbus/modbus_operation.h"
#include "mbopc/modbus/serio.h"
#include "mbopc/modbus/tests/hex.h"
#include "platform/serial/memory_port.h"
#include "platform/serial/pty_simulator.h"
#include "platform/sysobj/virtual_clock.h"
#include "sim/modbus/modbus_sim.h"

namespace kelm::sim {
namespace {

using mbopc::modbus_operation;
using mbopc::test::hex;
using mbopc::test::to_hex;

// The master side of the suite against the simulator on a simulated line,
// once per framing: the simulator is the only ASCII slave there is here.
class SimLineTest : public ::testing::TestWithParam<modbus_framing> {
 protected:
  SimLineTest()
      : io(clock, [this](std::string_view device) {
          serial::OpenResult r;
          auto p = std::make_unique<serial::MemoryPort>(clock, std::string(device));
          modbus_sim_options options;
          options.framing = GetParam();
          options.slave = 5;
          auto d = std::make_unique<modbus_sim_device>(options);
          sim = d.get();
          p->attach(std::move(d));
          r.status = serial::Status::Ok;
          r.port = std::move(p);
          return r;
        }) {
    // The master's codec has to match the framing the simulator was built with.
    if (GetParam() == modbus_framing::ascii) {
      io.codec = &ascii;
    } else {
      io.codec = &rtu;
    }
  }

  // Runs one operation through serio and decodes the reply.
  int run(modbus_operation& op, int slave = 5) {
    mbopc::byte_vector request;
    if (op.encode_request(request, slave) != 0) return -100;
    mbopc::byte_vector reply;
    if (!io.transact(request, reply, true)) return -1000 - io.status();
    return op.decode_reply(reply, slave);
  }

  sysobj::VirtualClock clock;
  mbopc::modbus_rtu_codec rtu;
  mbopc::modbus_ascii_codec ascii;
  modbus_sim_device* sim = nullptr;
  mbopc::serio io;
};

TEST_P(SimLineTest, ReadsWritesAndExceptions) {
  ASSERT_TRUE(io.open("COM1"));
  ASSERT_TRUE(io.set_params(19200, 8, 2, 0));

  auto read_holding = modbus_operation::create(3);
  read_holding.set_range(10, 3);
  EXPECT_EQ(run(read_holding), 0);
  // Holding registers 10..12 still hold their start values, 10..12.
  EXPECT_EQ(to_hex(read_holding.data()), "00 0A 00 0B 00 0C");

  auto write_regs = modbus_operation::create(16);
  write_regs.set_range(10, 2);
  write_regs.data() = hex("BE EF 12 34");
  EXPECT_EQ(run(write_regs), 0);
  EXPECT_EQ(sim->model().holding[10], 0xBEEF);
  EXPECT_EQ(sim->model().holding[11], 0x1234);

  auto write_coil = modbus_operation::create(5);
  write_coil.set_range(4, 1);
  EXPECT_EQ(run(write_coil), 0);
  auto read_coils = modbus_operation::create(1);
  read_coils.set_range(0, 8);
  EXPECT_EQ(run(read_coils), 0);
  // Coil 4 is bit 4 of the first byte: 0x10.
  EXPECT_EQ(to_hex(read_coils.data()), "10");

  auto beyond = modbus_operation::create(4);
  beyond.set_range(999, 2);
  // 999 + 2 runs past the 1000-entry table, so exception 2 (illegal address) decodes as -(256 +
  // 2).
  EXPECT_EQ(run(beyond), -258);

  // Another slave address: the simulator stays silent.
  io.answer_timeout = 100000;
  EXPECT_EQ(run(read_holding, 6), -1000 - mbopc::serio_no_reply);
  // The five requests before the one for slave 6 count as answered, the exception reply included.
  EXPECT_EQ(sim->answered(), 5);
}

INSTANTIATE_TEST_SUITE_P(Framing, SimLineTest,
                         ::testing::Values(modbus_framing::rtu, modbus_framing::ascii),
                         [](const auto& param_info) {
                           return param_info.param == modbus_framing::rtu ? "Rtu" : "Ascii";
                         });

// Several slaves on one line, one silent and one with a faulty address; the
// line logs every request it carried.
TEST(SimSlaves, SeveralSlavesFaultsAndTheRequestLog) {
  sysobj::VirtualClock clock;
  modbus_sim_device* sim = nullptr;
  mbopc::serio io(clock, [&](std::string_view device) {
    serial::OpenResult r;
    auto p = std::make_unique<serial::MemoryPort>(clock, std::string(device));
    modbus_sim_options options;
    std::string error;
    // Slaves 2, 3 and 4 share one line. Slave 4 is silent, and slave 3 answers any request that
    // touches address 100 with exception code 2.
    EXPECT_TRUE(parse_modbus_sim_options("slave=2&slave=3&slave=4&silent=4&exception=3:100:2",
                                         options, error))
        << error;
    auto d = std::make_unique<modbus_sim_device>(options);
    sim = d.get();
    p->attach(std::move(d));
    r.status = serial::Status::Ok;
    r.port = std::move(p);
    return r;
  });
  mbopc::modbus_rtu_codec rtu;
  io.codec = &rtu;
  io.answer_timeout = 50000;
  ASSERT_TRUE(io.open("COM1"));
  ASSERT_NE(sim, nullptr);
  // Only slave 3's table changes, since each slave has its own tables.
  sim->slave(3)->holding[7] = 0x0707;
  const auto run = [&](int slave, int start, int count) {
    auto op = modbus_operation::create(3);
    op.set_range(start, count);
    mbopc::byte_vector request;
    op.encode_request(request, slave);
    mbopc::byte_vector reply;
    // Gives "silence" when no reply comes within answer_timeout; otherwise the data in hex, or the
    // decode result when that is nonzero.
    if (!io.transact(request, reply, true)) return std::string("silence");
    const int rc = op.decode_reply(reply, slave);
    return rc == 0 ? to_hex(op.data()) : std::to_string(rc);
  };
  EXPECT_EQ(run(2, 7, 1), "00 07");
  EXPECT_EQ(run(3, 7, 1), "07 07");    // its own table
  EXPECT_EQ(run(3, 99, 2), "-258");    // touches address 100
  // 0x65 is 101, the register's start value.
  EXPECT_EQ(run(3, 101, 1), "00 65");  // beyond it: fine
  EXPECT_EQ(run(4, 0, 1), "silence");  // silent slave
  EXPECT_EQ(run(9, 0, 1), "silence");  // nobody there

  const auto log = sim->requests();
  // Requests that no slave answered are logged too, with answered false.
  ASSERT_EQ(log.size(), 6u);
  const int expected[][4] = {{2, 7, 1, 1},   {3, 7, 1, 1}, {3, 99, 2, 1},
                             {3, 101, 1, 1}, {4, 0, 1, 0}, {9, 0, 1, 0}};
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].slave, expected[i][0]) << i;
    EXPECT_EQ(log[i].function, 3) << i;
    EXPECT_EQ(log[i].start, expected[i][1]) << i;
    EXPECT_EQ(log[i].count, expected[i][2]) << i;
    EXPECT_EQ(log[i].answered, expected[i][3] != 0) << i;
  }
  // The log is in arrival order, and the time stamps bear this out.
  EXPECT_LT(log[0].at, log[1].at);
}

TEST(SimOptions, RefusesBadFaults) {
  modbus_sim_options options;
  std::string error;
  // An exception rule needs slave, address and a nonzero code, and silent=0 is refused as well.
  EXPECT_FALSE(parse_modbus_sim_options("exception=3:100", options, error));
  EXPECT_FALSE(parse_modbus_sim_options("exception=3:100:0", options, error));
  EXPECT_FALSE(parse_modbus_sim_options("silent=0", options, error));
  EXPECT_TRUE(parse_modbus_sim_options("slave=5&exception=5:0:4&trace=0", options, error));
  EXPECT_EQ(options.slave, 5);
  // The same options object went through the refused parses first, and it still holds a single
  // rule afterwards.
  ASSERT_EQ(options.exceptions.size(), 1u);
  EXPECT_EQ(options.exceptions[0].code, 4);
}

TEST(SimByName, SerioOpensTheSimulatorThroughThePortName) {
  // Needed before io.open can resolve a "sim:modbus?..." name; here the port runs on the system
  // clock.
  register_modbus_simulator();
  mbopc::serio io;  // system clock, default opener
  mbopc::modbus_ascii_codec ascii;
  io.codec = &ascii;
  ASSERT_TRUE(io.open("sim:modbus?proto=ascii&slave=3&delay=0")) << io.status();
  auto op = modbus_operation::create(4);
  op.set_range(2, 2);
  mbopc::byte_vector request;
  ASSERT_EQ(op.encode_request(request, 3), 0);
  mbopc::byte_vector reply;
  ASSERT_TRUE(io.transact(request, reply, true)) << io.status();
  EXPECT_EQ(op.decode_reply(reply, 3), 0);
  // Input registers 2 and 3 start at 0x1002 and 0x1003.
  EXPECT_EQ(to_hex(op.data()), "10 02 10 03");
}

// The ASCII side through the termios backend: serio opens the pty that the
// simulator serves, as it would a real port.
TEST(SimOnPty, AsciiTransactionsThroughTheTermiosBackend) {
  modbus_sim_options options;
  options.framing = modbus_framing::ascii;
  options.slave = 17;
  options.turnaround = std::chrono::microseconds(0);
  auto device = std::make_unique<modbus_sim_device>(options);
  modbus_sim_device* sim = device.get();
  auto pty = serial::Pty::create();
  ASSERT_TRUE(pty) << "no pseudo-terminal";
  serial::PtySimulator simulator(std::move(device), std::move(*pty));
  ASSERT_TRUE(simulator.start());

  mbopc::serio io;
  mbopc::modbus_ascii_codec ascii;
  io.codec = &ascii;
  // The pty path is opened as an ordinary serial device, through the same termios code a real port
  // uses.
  ASSERT_TRUE(io.open(simulator.path())) << io.status();
  ASSERT_TRUE(io.set_params(115200, 8, 0, 0));
  auto write = modbus_operation::create(6);
  write.set_range(3, 0);
  write.data() = hex("0F A0");
  auto read = modbus_operation::create(3);
  read.set_range(2, 3);
  for (auto* op : {&write, &read}) {
    mbopc::byte_vector request;
    ASSERT_EQ(op->encode_request(request, 17), 0);
    mbopc::byte_vector reply;
    ASSERT_TRUE(io.transact(request, reply, true)) << io.status();
    EXPECT_EQ(op->decode_reply(reply, 17), 0);
  }
  // Register 3 now holds the written 0x0FA0, between registers 2 and 4 at their start values.
  EXPECT_EQ(to_hex(read.data()), "00 02 0F A0 00 04");
  // The master closes its end before the simulator stops serving.
  io.close();
  simulator.stop();
  EXPECT_EQ(sim->answered(), 2);
}

TEST(SimCommand, HelpAndBadArguments) {
  char kind[] = "modbus";
  char help[] = "--help";
  char bad[] = "--colour";
  char proto[] = "--proto";
  char tcp[] = "tcp";
  char* with_help[] = {kind, help};
  char* with_bad[] = {kind, bad};
  char* with_tcp[] = {kind, proto, tcp};
  // --help exits with 0; an unknown option and an unsupported protocol both give 2.
  EXPECT_EQ(runModbusSimCommand(2, with_help), 0);
  EXPECT_EQ(runModbusSimCommand(2, with_bad), 2);
  EXPECT_EQ(runModbusSimCommand(3, with_tcp), 2);
}

}  // namespace
}  // namespace kelm::sim
