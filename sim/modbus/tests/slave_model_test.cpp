/*
 * Checks the line-free slave model and the RTU length rule byte for byte. It also checks that the
 * option parser accepts a full option string and refuses bad ones. All answer cases run in order
 * against one model, so the "now on" and "written" cases read back what the earlier writes stored.
 */
#include <gtest/gtest.h>

#include "mbopc/modbus/tests/hex.h"
#include "sim/modbus/modbus_sim.h"
#include "sim/modbus/modbus_slave.h"

namespace kelm::sim {
namespace {

using mbopc::test::hex;
using mbopc::test::to_hex;

TEST(ModbusSlaveModel, AnswersEachFunction) {
  // Coil 2 switched on shows as 0x04, and "FF 01" written to coils 8..17 reads back unchanged.
  // 0x7E is 126, one more than the read limit. A byte count of 3, where two registers need 4, is
  // refused. A broadcast write to register 9 gets no answer yet takes effect.
  const struct {
    const char* name;
    const char* request;
    const char* reply;
  } cases[] = {
      {"holding", "01 03 00 05 00 02", "01 03 04 00 05 00 06"},
      {"input", "01 04 00 00 00 01", "01 04 02 10 00"},
      {"discrete inputs", "01 02 00 00 00 0A", "01 02 02 49 02"},
      {"coils start off", "01 01 00 00 00 03", "01 01 01 00"},
      {"write coil", "01 05 00 02 FF 00", "01 05 00 02 FF 00"},
      {"coil now on", "01 01 00 00 00 03", "01 01 01 04"},
      {"write register", "01 06 00 07 12 34", "01 06 00 07 12 34"},
      {"register written", "01 03 00 07 00 01", "01 03 02 12 34"},
      {"write registers", "01 10 00 00 00 02 04 AB CD 00 01", "01 10 00 00 00 02"},
      {"registers written", "01 03 00 00 00 02", "01 03 04 AB CD 00 01"},
      {"write coils", "01 0F 00 08 00 0A 02 FF 01", "01 0F 00 08 00 0A"},
      {"coils written", "01 01 00 08 00 0A", "01 01 02 FF 01"},
      {"unknown function", "01 2B 0E 01 00", "01 AB 01"},
      {"address beyond the table", "01 03 03 E7 00 02", "01 83 02"},
      {"count too large", "01 03 00 00 00 7E", "01 83 03"},
      {"byte count mismatch", "01 10 00 00 00 02 03 AB CD 00", "01 90 03"},
      {"coil value neither on nor off", "01 05 00 02 12 34", "01 85 03"},
      {"other slave", "02 03 00 00 00 01", ""},
      {"broadcast write is done silently", "00 06 00 09 00 63", ""},
      {"broadcast took effect", "01 03 00 09 00 01", "01 03 02 00 63"},
  };
  modbus_slave_model model(1, 1000);
  for (const auto& c : cases) EXPECT_EQ(to_hex(model.answer(hex(c.request))), c.reply) << c.name;
}

TEST(ModbusSlaveModel, RtuRequestLength) {
  // A head that ends before byte 6 of a multiple write gives 0; function 8 has no length rule and
  // gives -1.
  const struct {
    const char* head;
    int length;
  } cases[] = {
      {"01", 0},
      {"01 03", 8},
      {"01 05", 8},
      {"01 10 00 00 00", 0},
      {"01 10 00 00 00 02 04", 13},
      {"01 0F 00 00 00 0A 02", 11},
      {"01 08", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(rtu_request_length(hex(c.head)), c.length) << c.head;
}

TEST(ModbusSimOptions, ParsesAndRefuses) {
  modbus_sim_options o;
  std::string error;
  // '&' and ',' may be mixed; delay is given in milliseconds and ends up in turnaround.
  ASSERT_TRUE(parse_modbus_sim_options("proto=ascii&slave=7,delay=3&size=20", o, error));
  EXPECT_EQ(o.framing, modbus_framing::ascii);
  EXPECT_EQ(o.slave, 7);
  EXPECT_EQ(o.turnaround, std::chrono::milliseconds(3));
  EXPECT_EQ(o.table_size, 20U);
  // Each refusal must also leave a reason in error.
  for (const char* bad : {"proto=tcp", "slave=0", "slave=248", "delay=x", "colour=red", "size=0"}) {
    modbus_sim_options ignored;
    EXPECT_FALSE(parse_modbus_sim_options(bad, ignored, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace kelm::sim
