/*
 * Checks the data of the parameter and tree tables against the instruments' lists: row and group
 * counts per table, the 15-byte layout of group names, and sampled rows compared field by field at
 * fixed positions, so a shifted, dropped or mistyped row shows up. The tree tables are also
 * checked for parent links that point at group rows and for a base type on every leaf.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "rs485opc/catalogue/catalogue.h"

namespace kelm::rs485 {
namespace {

const ParamTable& table(int n) {
  // Takes the 1-based table number, so T1 is kParamTables[0]; the callers here pass only 1..17.
  return kParamTables[static_cast<std::size_t>(n - 1)];
}

TEST(ParamTables, RowCountsAndGroupLists) {
  struct Case {
    int table;
    std::size_t rows;
    std::size_t groups;
  } cases[] = {
      {1, 49, 7},  {2, 57, 8},  {3, 18, 7},  {4, 15, 5},  {5, 10, 4},  {6, 24, 10},
      {7, 37, 6},  {8, 35, 6},  {9, 44, 7},  {10, 35, 6}, {11, 32, 6}, {12, 39, 6},
      {13, 20, 6}, {14, 19, 6}, {15, 31, 6}, {16, 50, 6}, {17, 56, 5},
  };
  // Group 0 means none, so a row's group may equal but not exceed the group count; each table's
  // name is T followed by its number.
  for (const auto& c : cases) {
    EXPECT_EQ(table(c.table).rows.size(), c.rows) << "T" << c.table;
    EXPECT_EQ(table(c.table).groups.size(), c.groups) << "T" << c.table;
    EXPECT_EQ(table(c.table).name, std::string("T").append(std::to_string(c.table)));
    for (const auto& row : table(c.table).rows) {
      EXPECT_LE(row.group, c.groups) << "T" << c.table << " " << row.name();
      EXPECT_FALSE(row.name().empty());
    }
  }
}

TEST(ParamTables, GroupNamesAreFifteenByteEntries) {
  EXPECT_EQ(table(1).groupName(1), "GeneralPurpose");
  EXPECT_EQ(table(1).groupName(7), "General_ID");
  EXPECT_EQ(table(2).groupName(8), "General_IDs");
  EXPECT_EQ(table(5).groupName(1), "General_IDS");
  EXPECT_EQ(table(6).groupName(10), "Comm");
  EXPECT_EQ(table(16).groupName(4), "LmAn");
  EXPECT_EQ(table(17).groupName(5), "LmAn");
  // Group 0 and group 8 of T1, which has 7 groups, both give an empty name.
  EXPECT_EQ(table(1).groupName(0), "");
  EXPECT_EQ(table(1).groupName(8), "");
  // Group n sits at byte 15 * (n - 1) of the list.
  const char* base = table(1).groups.data()[0];
  EXPECT_EQ(std::string_view(base + 15), "SensorParams");
  EXPECT_EQ(std::string_view(base + 15 * 6), "General_ID");
}

// Expected values of one row: table number from 1, row position from 0, mnemonic with its blanks,
// value code, value kind, flag byte and group.
struct RowSample {
  int table;
  int row;
  std::string_view mnemonic;
  int code, kind, flags, group;
};

// Samples typed in from the instruments' lists: first and last rows, rows
// with unusual flags, and the rows that appear twice.
const RowSample kSamples[] = {
    {1, 0, "ind.t", 5, 2, 0x00, 1},   {1, 11, "in.SH", 1, 2, 0x01, 2},
    {1, 17, "C.SP ", 1, 2, 0x01, 3},  {1, 19, "C.SP.o", 1, 2, 0x01, 3},
    {1, 44, "CHAr", 0, 0, 0x00, 5},   {1, 47, "rEAd", 5, 2, 0x03, 6},
    {1, 48, "dr.dG", 5, 0, 0x01, 6},  {2, 0, "Pv  ", 1, 0, 0x0A, 1},
    {2, 20, "oUt2", 2, 4, 0x00, 2},   {2, 28, "orEU", 2, 8, 0x00, 2},
    {2, 30, "o-dP", 2, 5, 0x00, 3},   {2, 56, "m.s.t.r.", 3, 0, 0x02, 8},
    {3, 14, "rEAd", 1, 2, 0x03, 6},   {3, 17, "Dev ", 0, 4, 0x02, 7},
    {4, 2, "Tin.C", 5, 0, 0x05, 2},   {4, 10, "r.Cou", 5, 0, 0x15, 2},
    {4, 14, "Dev ", 0, 4, 0x02, 1},   {5, 8, "r.oe ", 1, 0, 0x01, 4},
    {5, 9, "r.oe.s", 1, 0, 0x01, 4},  {6, 0, "rEAd", 6, 0, 0x12, 1},
    {6, 9, "r-S ", 4, 0, 0x00, 7},    {6, 11, "SP.PS", 8, 0, 0x40, 8},
    {6, 14, "SP.LU", 8, 0, 0x80, 8},  {6, 23, "Addr", 4, 0, 0x00, 10},
    {7, 0, "Pv  ", 1, 0, 0x12, 1},    {7, 32, "APLY", 9, 0, 0x00, 5},
    {7, 36, "Dev ", 5, 0, 0x02, 6},   {8, 13, "DiSP", 2, 0, 0x00, 3},
    {8, 14, "rESt", 2, 0, 0x00, 3},   {8, 29, "rESt", 2, 0, 0x00, 3},
    {8, 30, "U-no", 3, 0, 0x00, 5},   {9, 6, "dPt ", 3, 0, 0x04, 2},
    {9, 42, "r-L ", 3, 0, 0x10, 7},   {9, 43, "r.oUt", 1, 0, 0x10, 7},
    {10, 1, "LuPv", 1, 0, 0x02, 1},   {10, 34, "Dev ", 5, 0, 0x02, 6},
    {11, 0, "Pv  ", 1, 0, 0x0A, 1},   {11, 27, "tAdr", 2, 0, 0x00, 5},
    {12, 10, "Fb  ", 1, 0, 0x08, 2},  {12, 12, "Fb  ", 1, 0, 0x08, 2},
    {12, 38, "VER ", 5, 0, 0x02, 6},  {13, 13, "A.LEn", 3, 0, 0x00, 5},
    {13, 14, "Addr", 2, 0, 0x00, 5},  {14, 0, "Pv  ", 1, 0, 0x06, 1},
    {14, 18, "VER ", 5, 0, 0x02, 6},  {15, 11, "Fb  ", 1, 0, 0x04, 2},
    {15, 13, "Fb  ", 1, 0, 0x04, 2},  {15, 15, "Addr", 4, 0, 0x00, 5},
    {15, 20, "Addr", 4, 0, 0x00, 5},  {15, 30, "VER ", 5, 0, 0x02, 6},
    {16, 38, "XoFF", 1, 0, 0x00, 3},  {16, 46, "o.   ", 1, 0, 0x00, 4},
    {16, 49, "Dev ", 5, 0, 0x02, 6},  {17, 5, "in-t ", 2, 0, 0x00, 2},
    {17, 19, "Alt ", 2, 0, 0x00, 2},  {17, 53, "Dev ", 5, 0, 0x02, 4},
    {17, 55, "o.   ", 1, 0, 0x00, 5},
};

// Rows are found by position, not by name, so mnemonics that appear twice, such as T8's rESt at
// rows 14 and 29, are each checked; flags such as 0x15 on T4's r.Cou are compared as the whole
// byte.
TEST(ParamTables, SampleRowsMatchTheInstrumentLists) {
  for (const auto& s : kSamples) {
    const auto& rows = table(s.table).rows;
    ASSERT_LT(static_cast<std::size_t>(s.row), rows.size()) << "T" << s.table;
    const auto& r = rows[static_cast<std::size_t>(s.row)];
    EXPECT_EQ(r.name(), s.mnemonic) << "T" << s.table << " row " << s.row;
    EXPECT_EQ(r.valueCode, s.code) << "T" << s.table << " " << s.mnemonic;
    EXPECT_EQ(r.valueKind, s.kind) << "T" << s.table << " " << s.mnemonic;
    EXPECT_EQ(r.flags, s.flags) << "T" << s.table << " " << s.mnemonic;
    EXPECT_EQ(r.group, s.group) << "T" << s.table << " " << s.mnemonic;
  }
}

TEST(TreeTables, RowCounts) {
  // Row counts of S1 to S10, in order.
  const std::size_t rows[] = {35, 6, 8, 3, 4, 6, 4, 16, 16, 5};
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(kTreeTables[i].rows.size(), rows[i]) << "S" << i + 1;
    for (const auto& r : kTreeTables[i].rows) {
      // Parent -1 marks a top-level row; any other parent must be a row of the same table and a
      // group, the kind of row whose count treeRequest borrows as an index.
      EXPECT_LT(r.parent, static_cast<int>(kTreeTables[i].rows.size()));
      if (r.parent >= 0) {
        EXPECT_TRUE(kTreeTables[i].rows[static_cast<std::size_t>(r.parent)].isGroup) << r.name;
      }
      if (!r.isGroup) {
        // Only leaves carry a base type; groups use kNoType.
        EXPECT_FALSE(univBaseTypeName(r.type).empty()) << r.name;
      }
    }
  }
}

// Expected fields of a tree row; a count of -1 means the row has no count of its own.
struct TreeSample {
  int table, row;
  std::string_view name;
  bool group, readable, writable, indexed, addressOffset;
  int count;
  UnivBaseType type;
  int parent;
};

const TreeSample kTreeSamples[] = {
    {1, 0, "Channel", true, false, false, false, false, -1, kNoType, -1},
    {1, 1, "rEAd", false, true, false, false, true, 7, UnivBaseType::IEEE32, 0},
    {1, 7, "r.StP", false, true, false, false, false, 1, UnivBaseType::U_BYTE, 6},
    {1, 8, "r.Cn ", false, true, false, false, false, -1, UnivBaseType::U_INT, 14},
    {1, 9, "rtC ", false, true, false, false, false, -1, UnivBaseType::TIME, 14},
    {1, 13, "Set.P", false, true, true, false, true, 8, UnivBaseType::IEEE32, 12},
    {1, 20, "dev ", false, true, false, false, false, -1, UnivBaseType::STR, 14},
    {1, 22, "SP_day", true, false, false, false, false, 2, kNoType, -1},
    {1, 25, "SP.Lu", false, true, true, true, false, -1, UnivBaseType::SDOT, 24},
    {1, 26, "Comm", true, false, false, false, false, 8, kNoType, -1},
    {1, 33, "APLY", false, false, true, false, false, -1, UnivBaseType::U_SHORT, 26},
    {1, 34, "IDLE", false, true, true, false, false, -1, UnivBaseType::U_BYTE, 14},
    {2, 1, "PV", false, true, false, false, true, 4, UnivBaseType::IEEE32, 0},
    {2, 5, "SP.B", false, true, false, false, true, -1, UnivBaseType::IEEE32, 2},
    {3, 7, "t.dn", false, true, false, false, true, -1, UnivBaseType::IEEE32, 2},
    {4, 2, "SP", false, true, false, false, true, 8, UnivBaseType::IEEE32, 0},
    {5, 3, "SP.d", false, true, false, false, true, 8, UnivBaseType::IEEE32, 0},
    {6, 4, "SP.h2", false, true, false, false, true, 4, UnivBaseType::IEEE32, 0},
    {7, 1, "PV", false, true, false, false, true, 7, UnivBaseType::IEEE32, 0},
    {8, 1, "Rele", true, false, false, false, false, -1, kNoType, -1},
    {8, 5, "mOdE", false, true, false, false, true, 2, UnivBaseType::S_BYTE, 1},
    {8, 12, "Sp.d.w", false, true, false, false, true, 2, UnivBaseType::IEEE32, 1},
    {9, 15, "mAX.C", false, true, false, false, true, -1, UnivBaseType::IEEE32, 0},
    {10, 4, "PV.Hu", false, true, false, false, true, -1, UnivBaseType::IEEE32, 0},
};

TEST(TreeTables, SampleRowsMatchTheInstrumentLists) {
  for (const auto& s : kTreeSamples) {
    const auto& r =
        kTreeTables[static_cast<std::size_t>(s.table - 1)].rows[static_cast<std::size_t>(s.row)];
    // Location text for failure messages, such as S1 row 25.
    std::string where = std::string("S").append(std::to_string(s.table));
    where.append(" row ").append(std::to_string(s.row));
    EXPECT_EQ(r.name, s.name) << where;
    // The stored flags are compared through != 0, so any nonzero value counts as set.
    EXPECT_EQ(r.isGroup != 0, s.group) << where;
    EXPECT_EQ(r.readable != 0, s.readable) << where;
    EXPECT_EQ(r.writable != 0, s.writable) << where;
    EXPECT_EQ(r.indexFlag != 0, s.indexed) << where;
    EXPECT_EQ(r.addressOffset != 0, s.addressOffset) << where;
    EXPECT_EQ(r.count, s.count) << where;
    EXPECT_EQ(r.type, s.type) << where;
    EXPECT_EQ(r.parent, s.parent) << where;
  }
}

}  // namespace
}  // namespace kelm::rs485
