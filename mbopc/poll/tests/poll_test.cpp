/*
 * Drives port_poller cycles against the simulator on the virtual clock and checks the requests the
 * simulator saw, each recorded as slave, function, start and count. The tests cover how variables
 * are grouped into blocks and how inactive devices, retries, exceptions, and refused or timed-out
 * writes behave. They also check the loop's timing and how it stops.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "mbopc/poll/tests/poll_fixture.h"
#include "mbopc/poll/variable_exchange.h"
#include "tests/support/wait_until.h"

namespace kelm::mbopc::test {
namespace {

using Requests = std::vector<std::string>;
using namespace std::chrono_literals;

TEST_F(PollFixture, NeighboursShareOneRequestPerCycleWithinAPage) {
  modbus_device* d = add_device(1);
  modbus_variable* v0 = add_variable(d, type_short, 3, 0);
  add_variable(d, type_short, 3, 1);
  modbus_variable* v14 = add_variable(d, type_short, 3, 14);
  modbus_variable* v15 = add_variable(d, type_short, 3, 15);
  start("slave=1");
  poller->run_cycle();
  // Offsets 0, 1 and 14 share one request of 15 registers starting at 0, while offset 15 gets its
  // own.
  EXPECT_EQ(requests(), (Requests{"1:3:0:15", "1:3:15:1"}));
  EXPECT_EQ(v0->value, Variant::i2(0));
  EXPECT_EQ(v14->value, Variant::i2(14));
  EXPECT_EQ(v15->value, Variant::i2(15));
  EXPECT_EQ(v15->quality, opc::kQualityGood);
  EXPECT_EQ(published.size(), 4u);
  // The next cycle asks again, once per operation.
  poller->run_cycle();
  // Each cycle repeats both requests: 2 + 2 = 4.
  EXPECT_EQ(requests().size(), 4u);
  EXPECT_TRUE(logged("modbus_var(COM1/dev1/var3) - прочитано 14"));
  EXPECT_TRUE(logged("opcport(COM1): опрос приборов занял"));
}

TEST_F(PollFixture, MaxOpRegsLimitsTheBlocks) {
  modbus_device* d = add_device(2);
  d->max_op_regs = 4;
  add_variable(d, type_short, 4, 0);
  add_variable(d, type_short, 4, 2);
  modbus_variable* in5 = add_variable(d, type_short, 4, 5);
  // Type 3 at 0x10 in a block starting at 0x0E: its own four bytes.
  modbus_device* other = add_device(1);
  add_variable(other, type_long64, 3, 0x0E);
  modbus_variable* wide = add_variable(other, type_long, 3, 0x10);
  start("slave=1&slave=2");
  poller->run_cycle();
  // Input offsets 0 and 2 fit in 3 registers, but adding 5 would need 6, over the limit of 4, so 5
  // goes alone; device 2 comes first because it was added first.
  EXPECT_EQ(requests(), (Requests{"2:4:0:3", "2:4:5:1", "1:3:14:4"}));
  EXPECT_EQ(in5->value, Variant::i2(0x1005));
  EXPECT_EQ(wide->value, Variant::i4(0x00100011));
}

TEST_F(PollFixture, GroupsAndCoilsAndGroupingOff) {
  modbus_device* d = add_device(1);
  d->enable_grouping = 0;
  auto* group = d->add_child(make_node("modbusVarGroup"));
  modbus_variable* in = add_variable(group, type_short, 2, 3);
  add_variable(d, type_short, 3, 0);
  add_variable(d, type_short, 3, 1);
  start("slave=1");
  poller->run_cycle();
  // The group is the device's first child, so its discrete-input read comes first; with grouping
  // off, holding 0 and 1 get a request each.
  EXPECT_EQ(requests(), (Requests{"1:2:3:16", "1:3:0:1", "1:3:1:1"}));
  // Discrete inputs 3..18: on at multiples of three, bits from the first.
  EXPECT_EQ(in->value, Variant::i2(static_cast<std::int16_t>(0x4992)));
}

TEST_F(PollFixture, StatusActiveOffSendsNothingButKeepsTheCycle) {
  modbus_device* d = add_device(1);
  add_variable(d, type_short, 3, 0);
  start("slave=1");
  polling = false;
  poller->run_cycle();
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(logged("opcport(COM1): опрос приборов занял 0 (+-10) мс"));
  polling = true;
  poller->run_cycle();
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(PollFixture, InactiveVariablesCostNothing) {
  modbus_device* d = add_device(1);
  add_variable(d, type_short, 3, 0);
  start("slave=1", false);
  poller->run_cycle();
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(published.empty());
  EXPECT_TRUE(logged("опрос приборов занял 0 (+-10) мс"));
}

TEST_F(PollFixture, RetriesZeroMeansOneAttemptAndAFailedBlockIsAskedOnce) {
  modbus_device* silent = add_device(4);
  silent->retries = 0;
  modbus_variable* a = add_variable(silent, type_short, 3, 0);
  modbus_variable* b = add_variable(silent, type_short, 3, 1);
  modbus_device* three = add_device(5);
  three->retries = 3;
  add_variable(three, type_short, 3, 0);
  // The silent options make both slaves give no answer.
  start("slave=4&slave=5&silent=4&silent=5");
  poller->run_cycle();
  // Retries 0 gives one attempt and retries 3 gives three, and the failed block holding a and b is
  // asked once rather than once per variable.
  EXPECT_EQ(requests(), (Requests{"4:3:0:2", "5:3:0:1", "5:3:0:1", "5:3:0:1"}));
  EXPECT_EQ(a->quality, opc::kQualityBad);
  EXPECT_EQ(b->quality, opc::kQualityBad);
  // Bad reads are still published: a, b and device 5's variable make three.
  EXPECT_EQ(published.size(), 3u);
}

TEST_F(PollFixture, ExceptionReplyGivesBadQualityAndItsText) {
  modbus_device* d = add_device(3);
  modbus_variable* v = add_variable(d, type_short, 3, 100);
  start("slave=3&exception=3:100:2");
  poller->run_cycle();
  EXPECT_EQ(v->quality, opc::kQualityBad);
  EXPECT_TRUE(logged("modbus_var(COM1/dev3/var1): недопустимый адрес (2)"));
}

TEST_F(PollFixture, RefusedWriteIsNotRepeated) {
  modbus_device* d = add_device(1);
  modbus_variable* v = add_variable(d, type_short, -1, 0, 6, 50);
  start("slave=1&exception=1:50:2");
  ASSERT_TRUE(v->put_opc_value(Variant::i4(7)));
  d->active_variables = 1;  // another variable of the device is watched
  poller->run_cycle();
  poller->run_cycle();
  // The exception answer ends the write, so the second cycle sends nothing more.
  EXPECT_EQ(requests(), (Requests{"1:6:50:1"}));
  EXPECT_FALSE(v->write_pending);
  EXPECT_EQ(v->write_status, opc::kQualityConfigError);
}

TEST_F(PollFixture, TimedOutWriteIsRepeatedEachCycleUntilItSucceeds) {
  modbus_device* d = add_device(2);
  // Retries 1 gives one attempt per operation per cycle, as the six requests below show.
  d->retries = 1;
  modbus_variable* v = add_variable(d, type_float, 3, 20, 16, 20);
  start("slave=2&silent=2");
  ASSERT_TRUE(v->put_opc_value(Variant::r8(1.5)));
  poller->run_cycle();
  EXPECT_TRUE(v->write_pending);
  poller->run_cycle();
  EXPECT_TRUE(v->write_pending);
  sim->slave(2)->silent = false;
  poller->run_cycle();
  EXPECT_FALSE(v->write_pending);
  EXPECT_EQ(v->write_status, opc::kQualityGood);
  // 1.5 as a float is 0x3FC00000, sent high word first.
  EXPECT_EQ(sim->slave(2)->holding[20], 0x3FC0);
  EXPECT_EQ(sim->slave(2)->holding[21], 0x0000);
  // Each cycle: the read, then the write.
  EXPECT_EQ(requests(),
            (Requests{"2:3:20:2", "2:16:20:2", "2:3:20:2", "2:16:20:2", "2:3:20:2", "2:16:20:2"}));
  poller->run_cycle();
  // The cycle after the write reads the value back.
  EXPECT_EQ(v->value, Variant::r4(1.5f));
}

TEST_F(PollFixture, CoilsAndBytesWritten) {
  modbus_device* d = add_device(1);
  modbus_variable* coil = add_variable(d, type_char, 1, 4, 5, 4);
  modbus_variable* byte = add_variable(d, type_char, 3, 9, 6, 9);
  start("slave=1");
  ASSERT_TRUE(coil->put_opc_value(Variant::i4(1)));
  ASSERT_TRUE(byte->put_opc_value(Variant::i4(-3)));
  poller->run_cycle();
  EXPECT_TRUE(sim->model().coils[4]);
  // -3 as a byte is 0xFD, stored in the high byte of holding 9.
  EXPECT_EQ(sim->model().holding[9], 0xFD00);
  poller->run_cycle();
  EXPECT_EQ(coil->value, Variant::i1(1));
  EXPECT_EQ(byte->value, Variant::i1(-3));
}

// The loop polls once resumed, until stopped; cycles start one period apart
// on the poller's clock: the pause after a cycle is the period less what the
// cycle took.
TEST_F(PollFixture, PollLoopRunsOnceResumedAPeriodApartAndStops) {
  modbus_device* d = add_device(1);
  add_variable(d, type_short, 3, 0);
  port->period = 1000;
  start("slave=1");
  sysobj::Event stop;
  std::thread loop([&] { poller->run(stop); });
  poller->resume();
  // resume comes after the thread has started, so run waits for it; three requests give two gaps
  // to check.
  EXPECT_TRUE(kelm::testing::waitUntil([&] { return sim->requests().size() >= 3; }));
  stop.set();
  loop.join();
  const auto seen = sim->requests();
  ASSERT_GE(seen.size(), 3u);
  for (std::size_t i = 1; i < 3; ++i) {
    const auto apart = seen[i].at - seen[i - 1].at;
    // Each gap is at least the period and under 10 ms more, because the pause subtracts the
    // cycle's own time.
    EXPECT_GE(apart, 1000ms) << i;
    EXPECT_LT(apart, 1010ms) << i;
  }
}

// Address 255 expects no reply: nothing is waited for, a read has no value
// to give, and a write that went out is done rather than sent every cycle.
TEST_F(PollFixture, AddressWithoutReplyIsNotWaitedForAndWritesGoOnce) {
  modbus_device* d = add_device(no_reply_address);
  d->answer_timeout = 500;
  modbus_variable* in = add_variable(d, type_short, 3, 0);
  modbus_variable* out = add_variable(d, type_short, -1, 0, 6, 50);
  start("slave=1");
  ASSERT_TRUE(out->put_opc_value(Variant::i4(7)));
  const auto t0 = clock.now();
  poller->run_cycle();
  // No reply is awaited, despite the 500 ms answer timeout.
  EXPECT_LT(clock.now() - t0, 100ms);
  poller->run_cycle();
  // The second cycle repeats only the read; the write went out once and counts as done.
  EXPECT_EQ(requests(), (Requests{"255:3:0:1", "255:6:50:1", "255:3:0:1"}));
  EXPECT_EQ(in->quality, opc::kQualityBad);
  // The read gets no reply to decode, so its quality is Bad.
  EXPECT_TRUE(logged("modbus_var(COM1/dev255/var1): ошибка декодирования блока данных"));
  EXPECT_FALSE(out->write_pending);
  EXPECT_EQ(out->write_status, opc::kQualityGood);
}

}  // namespace
}  // namespace kelm::mbopc::test
