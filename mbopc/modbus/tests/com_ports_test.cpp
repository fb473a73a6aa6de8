#include <gtest/gtest.h>
#include <stdlib.h>

#include "mbopc/modbus/com_ports.h"

namespace kelm::mbopc {
namespace {

TEST(ComPortTable, TakesLowestFreeOrTheOneAsked) {
  com_port_table table({2, 5, 40});
  const auto all = table.entries();
  ASSERT_EQ(all.size(), 32U);
  EXPECT_EQ(all.front().number, 1);
  EXPECT_EQ(all.back().number, 32);
  for (const auto& e : all) {
    EXPECT_EQ(e.present, e.number == 2 || e.number == 5) << e.number;
    EXPECT_TRUE(e.free);
  }

  int number = 3;
  EXPECT_TRUE(table.take_com(number));
  EXPECT_EQ(number, 3);
  EXPECT_FALSE(table.take_com(number));  // already taken
  number = -1;
  EXPECT_TRUE(table.take_com(number));
  EXPECT_EQ(number, 1);
  number = -1;
  EXPECT_TRUE(table.take_com(number));
  EXPECT_EQ(number, 2);
  for (int outside : {0, 33, -2}) {
    number = outside;
    EXPECT_FALSE(table.take_com(number)) << outside;
  }

  table.release_com(1);
  table.release_com(99);  // ignored
  number = -1;
  EXPECT_TRUE(table.take_com(number));
  EXPECT_EQ(number, 1);

  const auto free = table.free_entries();
  EXPECT_EQ(free.size(), 29U);
  EXPECT_EQ(free.front().number, 4);
  EXPECT_TRUE(free[1].present);  // COM5

  for (int n = 4; n <= 32; ++n) {
    int taken = n;
    ASSERT_TRUE(table.take_com(taken));
  }
  number = -1;
  EXPECT_FALSE(table.take_com(number));
  EXPECT_EQ(number, -1);
}

TEST(ComPortTable, PresentPortsComeFromThePortMap) {
  // Mapped entries count when their device exists; a simulator always does,
  // a path that is not there does not, and numbers past 32 are not in the
  // table.
  ::setenv("KELM_SERIAL_PORTS", "COM4=sim:modbus;COM7=/nonexistent/tty;COM40=sim:modbus", 1);
  const std::set<int> present = com_port_table::discover_present();
  ::unsetenv("KELM_SERIAL_PORTS");
  EXPECT_TRUE(present.count(4));
  EXPECT_FALSE(present.count(7));
  EXPECT_FALSE(present.count(40));
}

}  // namespace
}  // namespace kelm::mbopc
