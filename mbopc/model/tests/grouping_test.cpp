/*
 * Table-driven tests of modbus_device::find_or_create_operation. Each case sends a sequence of
 * reads to a device with a given max_op_regs and grouping switch. The test then compares the
 * device's operations (function, start, count, in order) with the expected list, checks that each
 * one targets the device's address, and checks that users add up to one per read. It also checks
 * that each read lies inside the operation it was handed.
 */
#include <gtest/gtest.h>

#include "mbopc/model/modbus_device.h"

namespace kelm::mbopc {
namespace {

// A read as function code, first register and register count.
struct read_request {
  int function;
  int start;
  int count;
};

struct grouping_case {
  const char* what;
  int max_op_regs;
  bool grouping;
  std::vector<read_request> reads;
  // The operations that result, as (function, start, count), in order.
  std::vector<read_request> operations;
};

// Worked rules: reads 0, 1 and 14 share one 0..14 request (count 15), but adding register 15 would
// end the block at 16 and cross the page, so 15 stays apart. With maxOpRegs 4, reads at 0 and 2
// make count 3, and 5 would need 6 registers. A read 3 below 6..7 extends downwards to 3..7 (count
// 5). A read at 5 is absorbed into a wider 4..7.
const grouping_case kCases[] = {
    {"neighbours share one request", 16, true, {{3, 0, 1}, {3, 1, 1}}, {{3, 0, 2}}},
    {"extension up to the page end", 16, true, {{3, 0, 1}, {3, 1, 1}, {3, 14, 1}}, {{3, 0, 15}}},
    {"a block ending at 16 crosses the page",
     16,
     true,
     {{3, 0, 1}, {3, 1, 1}, {3, 14, 1}, {3, 15, 1}},
     {{3, 0, 15}, {3, 15, 1}}},
    {"maxOpRegs limits a block",
     4,
     true,
     {{3, 0, 1}, {3, 2, 1}, {3, 5, 1}},
     {{3, 0, 3}, {3, 5, 1}}},
    {"inside a full block", 2, true, {{3, 10, 2}, {3, 11, 1}}, {{3, 10, 2}}},
    {"extension downwards", 16, true, {{4, 6, 2}, {4, 3, 1}}, {{4, 3, 5}}},
    {"a wider range replaces", 16, true, {{3, 5, 1}, {3, 4, 4}}, {{3, 4, 4}}},
    {"functions apart", 16, true, {{3, 0, 1}, {4, 1, 1}}, {{3, 0, 1}, {4, 1, 1}}},
    {"coils never merge", 16, true, {{1, 0, 8}, {1, 8, 8}}, {{1, 0, 8}, {1, 8, 8}}},
    {"grouping off", 16, false, {{3, 0, 1}, {3, 1, 1}}, {{3, 0, 1}, {3, 1, 1}}},
};

std::string case_name(const ::testing::TestParamInfo<grouping_case>& param) {
  std::string name = param.param.what;
  for (char& ch : name)
    if (ch == ' ') ch = '_';
  return name;
}

class GroupingTable : public ::testing::TestWithParam<grouping_case> {};

TEST_P(GroupingTable, MergesReadsByThePageAndSizeRules) {
  const grouping_case& c = GetParam();
  modbus_device device;
  device.address = 7;
  device.max_op_regs = c.max_op_regs;
  // enable_grouping is an int switch, so the bool is mapped to 1 or 0.
  device.enable_grouping = c.grouping ? 1 : 0;
  std::vector<modbus_operation*> given;
  for (const read_request& r : c.reads) {
    // Pointers are kept to check later that each read still lies inside its operation after later
    // reads extended or replaced operations.
    given.push_back(device.find_or_create_operation(r.function, r.start, r.count));
    ASSERT_NE(given.back(), nullptr);
  }
  ASSERT_EQ(device.operations().size(), c.operations.size());
  int users = 0;
  for (std::size_t i = 0; i < c.operations.size(); ++i) {
    const modbus_operation& op = *device.operations()[i];
    EXPECT_EQ(op.function(), c.operations[i].function) << i;
    EXPECT_EQ(op.start(), c.operations[i].start) << i;
    EXPECT_EQ(op.count(), c.operations[i].count) << i;
    EXPECT_EQ(op.slave(), 7);
    users += op.users();
  }
  // Each read counts exactly once, even when its operation was replaced by a wider one.
  EXPECT_EQ(users, static_cast<int>(c.reads.size()));
  // Each read lies within the operation it was given.
  for (std::size_t i = 0; i < c.reads.size(); ++i) {
    EXPECT_LE(given[i]->start(), c.reads[i].start);
    EXPECT_GE(given[i]->start() + given[i]->count(), c.reads[i].start + c.reads[i].count);
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, GroupingTable, ::testing::ValuesIn(kCases), case_name);

}  // namespace
}  // namespace kelm::mbopc
