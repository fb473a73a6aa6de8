/*
 * Checks the instrument type list and the rules built on it: names, families and spans of sample
 * types, lookups of unknown codes and names, which types share a table, item counts per type,
 * instance and regulator counts per flag combination, item order, and the address and index of
 * tree requests.
 */
#include <gtest/gtest.h>

#include "rs485opc/catalogue/catalogue.h"

namespace kelm::rs485 {
namespace {

TEST(InstrumentTypes, NamesSpansAndFamilies) {
  struct Case {
    int code;
    std::string_view display, path;
    Family family;
    int span;
  } cases[] = {
      {0, "DV101", "DV101", Family::TableA, 8},
      {1, "DV102", "DV102", Family::Counter, 1},
      {2, "DV103", "DV103", Family::TimerRelay, 1},
      {3, "DV104", "DV104", Family::SingleLevel, 1},
      {5, "DV106 v1.0015", "DV106v15", Family::TableB, 2},
      {9, "DV110", "DV110", Family::OutputModule, 8},
      {13, "DV111", "DV111", Family::MultiObject, 8},
      {14, "DV106 v1.0016,1.0018", "DV106v16_18", Family::TableB, 2},
      {17, "DV112", "DV112", Family::Tree, 8},
      {18, "DV104 v2.0020", "DV104v2_020", Family::TableB, 1},
      {23, "DV106 v2.0020", "DV106v2_020", Family::TableB, 2},
      {26, "DV113", "DV113", Family::TableA, 1},
      {27, "UX4M - DV114", "UX4M - DV114", Family::Tree, 1},
      {35, "UX4M - DV123", "UX4M - DV123", Family::Tree, 1},
  };
  for (const auto& c : cases) {
    const auto* type = instrumentType(c.code);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->displayName, c.display);
    EXPECT_EQ(displayName(c.code), c.display);
    EXPECT_EQ(type->pathName, c.path);
    EXPECT_EQ(type->family, c.family) << c.code;
    EXPECT_EQ(addressSpan(c.code), c.span) << c.code;
    EXPECT_EQ(typeCodeOfDisplayName(c.display), c.code);
  }
  // Every code must be found at its own index and have a display name of at most 35 characters.
  for (int code = 0; code < kInstrumentTypeCount; ++code) {
    EXPECT_LE(displayName(code).size(), 35u);
    EXPECT_EQ(instrumentType(code)->code, code);
  }
}

TEST(InstrumentTypes, UnknownCodesAndNames) {
  EXPECT_EQ(displayName(36), "");
  EXPECT_EQ(displayName(-1), "");
  EXPECT_EQ(instrumentType(36), nullptr);
  EXPECT_TRUE(enumerateItems(36).empty());
  EXPECT_TRUE(enumerateItems(-1).empty());
  EXPECT_EQ(addressSpan(40), 0);
  // Unknown names fall back to 0, and matching is case-sensitive, so the lowercase name is not
  // found either.
  EXPECT_EQ(typeCodeOfDisplayName("DV999"), 0);
  EXPECT_EQ(typeCodeOfDisplayName("dv101"), 0);
}

TEST(InstrumentTypes, SharedTablesAndDistinctPaths) {
  // Types 5 and 14 share T7, but their path names differ, so their item identifiers stay apart.
  EXPECT_EQ(paramTable(5), paramTable(14));
  EXPECT_EQ(paramTable(5)->name, "T7");
  EXPECT_NE(instrumentType(5)->pathName, instrumentType(14)->pathName);
  EXPECT_EQ(paramTable(19), paramTable(21));
  EXPECT_EQ(paramTable(23)->name, "T9");
  EXPECT_EQ(paramTable(3)->name, "T2");
  EXPECT_EQ(paramTable(26)->name, "T4");
  // Hand-written type 1 and tree type 17 both have no parameter table.
  EXPECT_EQ(paramTable(1), nullptr);
  EXPECT_EQ(paramTable(17), nullptr);
  EXPECT_EQ(treeTable(17)->name, "S1");
  EXPECT_EQ(treeTable(35)->name, "S10");
  EXPECT_EQ(treeTable(0), nullptr);
}

// Item counts per type, worked out from the tables and the instance rules;
// a mistyped row or flag changes one of them.
TEST(ItemEnumeration, ItemCountPerType) {
  // Types 1 and 2 are hand-written and have no items; type 3's 57 equals T2's row count because a
  // single-level row is always one item.
  const std::size_t counts[kInstrumentTypeCount] = {
      245, 0,  0,  57, 81, 64, 35, 31, 50, 24, 62, 32, 31, 117, 64, 35, 31, 52,
      56,  45, 45, 45, 39, 74, 74, 74, 58, 7,  8,  16, 24, 20,  21, 20, 20, 4,
  };
  for (int code = 0; code < kInstrumentTypeCount; ++code) {
    EXPECT_EQ(enumerateItems(code).size(), counts[code]) << "type " << code;
  }
}

// Returns the first row whose mnemonic matches exactly, trailing blanks included, or -1; for a
// mnemonic used twice it finds the earlier row.
int rowOf(int code, std::string_view mnemonic) {
  const auto& rows = paramTable(code)->rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].name() == mnemonic) return static_cast<int>(i);
  }
  return -1;
}

// The trailing comments give each row's flag byte in hex. T6's rEAd (0x12) is by-address and gives
// 2; type 4's in-t shows that per-channel alone gives 8; type 26's r.Cou (0x15) gives 12.
TEST(ItemEnumeration, InstancesFollowTheFlagsPerFamily) {
  struct Case {
    int code;
    std::string_view mnemonic;
    int instances;
    int regulators;
  } cases[] = {
      {0, "ind.t", 1, 0},                        // 00
      {0, "in-t", 8, 0},                         // 01
      {0, "rEAd", 8, 0},                         // 03
      {4, "in-t", 8, 0},                         // 01 without 04
      {26, "Tin.C", 12, 0},                      // 05
      {26, "r.Cou", 12, 0},                      // 15
      {26, "r.Cn ", 1, 0},                       // 02
      {3, "Pv  ", 1, 0},                         // single level: always one
      {9, "r.oe ", 8, 0},                        // 01
      {9, "dEv ", 1, 0},    {13, "rEAd", 2, 0},  // 12
      {13, "r.Cal", 8, 0},                       // 03
      {13, "SP.PS", 10, 0},                      // 40
      {13, "LF.LU", 10, 2},                      // 80
      {13, "r.PrG", 1, 0},  {5, "Pv  ", 2, 0},   // 12
      {5, "SP  ", 2, 0},                         // 04
      {5, "Addr", 1, 0},    {6, "SP  ", 1, 0},   // 08
      {23, "r-L ", 2, 0},                        // 10
  };
  for (const auto& c : cases) {
    const int row = rowOf(c.code, c.mnemonic);
    ASSERT_GE(row, 0) << c.mnemonic;
    const auto& record = paramTable(c.code)->rows[static_cast<std::size_t>(row)];
    EXPECT_EQ(instanceCount(*instrumentType(c.code), record), c.instances)
        << "type " << c.code << " " << c.mnemonic;
    EXPECT_EQ(regulatorCount(*instrumentType(c.code), record), c.regulators)
        << "type " << c.code << " " << c.mnemonic;
  }
}

TEST(ItemEnumeration, OrderIsRowsThenInstancesThenRegulators) {
  const auto items = enumerateItems(13);
  // T6: rEAd x2, r.Cal x8, rd.rg x8, r.out x2, Set.P x8, r.kEY x8, ...
  EXPECT_EQ(items[0], (ItemRef{0, 0, 0}));
  EXPECT_EQ(items[1], (ItemRef{0, 1, 0}));
  // rEAd fills items 0 and 1, so r.Cal's eight instances take items 2 to 9.
  EXPECT_EQ(items[2], (ItemRef{1, 0, 0}));
  EXPECT_EQ(items[9], (ItemRef{1, 7, 0}));
  EXPECT_EQ(items[10], (ItemRef{2, 0, 0}));
  const int lf = rowOf(13, "LF.LU");
  std::size_t first = 0;
  while (items[first].row != lf) ++first;
  EXPECT_EQ(items[first], (ItemRef{lf, 0, 1}));
  EXPECT_EQ(items[first + 1], (ItemRef{lf, 0, 2}));
  EXPECT_EQ(items[first + 2], (ItemRef{lf, 1, 1}));
  EXPECT_EQ(items[first + 19], (ItemRef{lf, 9, 2}));
  EXPECT_EQ(items[first + 20].row, lf + 1);

  // S2's row 0 is a group and gives nothing; PV (row 1) gives 4 items, then rows 3 to 5 give one
  // each, row 2 being another group.
  const auto tree = enumerateItems(27);  // S2: PV x4, then three single items
  ASSERT_EQ(tree.size(), 7u);
  EXPECT_EQ(tree[0], (ItemRef{1, 0, 0}));
  EXPECT_EQ(tree[3], (ItemRef{1, 3, 0}));
  EXPECT_EQ(tree[4], (ItemRef{3, 0, 0}));
  EXPECT_EQ(tree[6], (ItemRef{5, 0, 0}));
}

TEST(TreeRequests, AddressOffsetAndIndexFromParent) {
  const auto& s1 = *treeTable(17);
  // rEAd: addr+k.
  EXPECT_EQ(treeRequest(s1, 1, 3, 16).address, 19);
  EXPECT_FALSE(treeRequest(s1, 1, 3, 16).index);
  // SP.Lu under SP_night (count 8): one indexed instance carries 8.
  const auto night = treeRequest(s1, 25, 0, 16);
  EXPECT_EQ(night.address, 16);
  EXPECT_EQ(night.index, 8);
  EXPECT_EQ(treeRequest(s1, 23, 0, 16).index, 2);
  // duty: base address, no index.
  const auto duty = treeRequest(s1, 15, 0, 16);
  EXPECT_EQ(duty.address, 16);
  EXPECT_FALSE(duty.index);
}

}  // namespace
}  // namespace kelm::rs485
