/*
 * Checks the item catalogue functions. instrumentPrefix and trimTrailingBlanks build identifiers,
 * and instrumentItems decides, for each instrument type, which identifiers it yields, in what
 * order, and with what type, access, initial value, quality and range. Listen mode can cut access
 * or items. Every test builds lists for line index 0, so all expected identifiers start with Com1.
 * Each test then looks items up by identifier through byId. As the expected prefixes show, a slot
 * is written {type, address, 11-bit flag}.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "rs485opc/tags/item_definitions.h"

namespace kelm::rs485 {
namespace {

// Indexes items by identifier. emplace keeps the first spec of a repeated identifier, so a list
// with repeats gives a smaller map.
std::map<std::string, ItemSpec> byId(const std::vector<ItemSpec>& items) {
  std::map<std::string, ItemSpec> m;
  for (const auto& s : items) m.emplace(s.id, s);
  return m;
}

// The first argument is the 0-based line shown plus one, so 31 gives Com32. The second picks the
// instrument name and the third is the address. The flag turns the address text from 8bit to
// 11bit.
TEST(ItemIds, PrefixNamesLineTypeAddressModeAndAddress) {
  EXPECT_EQ(instrumentPrefix(0, 0, 16, false), "Com1/DV101(8bit adr=16)");
  EXPECT_EQ(instrumentPrefix(31, 27, 2047, true), "Com32/UX4M - DV114(11bit adr=2047)");
  EXPECT_EQ(instrumentPrefix(1, 1, 7, false), "Com2/DV102(8bit adr=7)");
  EXPECT_EQ(instrumentPrefix(1, 2, 7, false), "Com2/DV103(8bit adr=7)");
  EXPECT_EQ(instrumentPrefix(0, 14, 3, false), "Com1/DV106v16_18(8bit adr=3)");
  // Only trailing blanks are removed; a string of blanks alone becomes empty.
  EXPECT_EQ(trimTrailingBlanks("a/Prt "), "a/Prt");
  EXPECT_EQ(trimTrailingBlanks("a/o.   "), "a/o.");
  EXPECT_EQ(trimTrailingBlanks("   "), "");
}

struct IdCase {
  InstrumentSlot slot;
  const char* id;
};

// Each case only needs its identifier to be present, because the map holds at most one entry per
// identifier. The DV112 identifiers, such as Config/r.Cn, keep their trailing blank.
TEST(ItemIds, PerFamily) {
  const IdCase cases[] = {
      {{0, 16, false}, "Com1/DV101(8bit adr=16)/SensorParams3/in-t"},
      {{0, 16, false}, "Com1/DV101(8bit adr=16)/SensorParams1/in-t"},
      {{0, 16, false}, "Com1/DV101(8bit adr=16)/SensorParams8/in-t"},
      {{0, 16, false}, "Com1/DV101(8bit adr=16)/SensorParams8/Prt"},
      {{0, 16, false}, "Com1/DV101(8bit adr=16)/LogicalDevice2/C.SP"},
      {{0, 16, false}, "Com1/DV101(8bit adr=16)/GeneralPurpose/ind.t"},
      {{0, 16, false}, "Com1/DV101(8bit adr=16)/SerialComm/bPS"},
      {{26, 4, false}, "Com1/DV113(8bit adr=4)/Input12/r.Cou"},
      {{3, 2, false}, "Com1/DV104(8bit adr=2)/LvoP/Pv"},
      {{3, 2, false}, "Com1/DV104(8bit adr=2)/General_IDs/m.s.t.r."},
      {{9, 8, false}, "Com1/DV110(8bit adr=8)/ChannelData8/r.oe.s"},
      {{5, 3, false}, "Com1/DV106v15(8bit adr=3)/LvoP2/Pv"},
      {{5, 3, false}, "Com1/DV106v15(8bit adr=3)/Comm/Addr"},
      {{14, 3, false}, "Com1/DV106v16_18(8bit adr=3)/LvoP1/Pv"},
      {{13, 5, false}, "Com1/DV111(8bit adr=5)/Channels2/rEAd"},
      {{13, 5, false}, "Com1/DV111(8bit adr=5)/Calculators8/r.Cal"},
      {{13, 5, false}, "Com1/DV111(8bit adr=5)/Objects/r-S"},
      {{13, 5, false}, "Com1/DV111(8bit adr=5)/ProgramStep10/SP.PS"},
      {{13, 5, false}, "Com1/DV111(8bit adr=5)/ProgramStep1/Regulator2/LF.LU"},
      {{13, 5, false}, "Com1/DV111(8bit adr=5)/ProgramStep10/Regulator1/SP.LU"},
      {{27, 1, false}, "Com1/UX4M - DV114(8bit adr=1)/Channel2/PV"},
      {{27, 1, false}, "Com1/UX4M - DV114(8bit adr=1)/Config/SP.h"},
      {{17, 9, false}, "Com1/DV112(8bit adr=9)/Channel7/rEAd"},
      {{17, 9, false}, "Com1/DV112(8bit adr=9)/Objects1/r.StP"},
      {{17, 9, false}, "Com1/DV112(8bit adr=9)/Config/r.Cn "},
      {{17, 9, false}, "Com1/DV112(8bit adr=9)/SP_day/SP.Lu"},
      {{17, 9, false}, "Com1/DV112(8bit adr=9)/SP_night/SP.Lu"},
      {{33, 6, true}, "Com1/UX4M - DV120(11bit adr=6)/Rele2/Sp.d.w"},
      {{33, 6, true}, "Com1/UX4M - DV120(11bit adr=6)/Parameters/vEr.d"},
      {{1, 7, false}, "Com1/DV102(8bit adr=7)/DTMR_mseconds"},
      {{2, 7, false}, "Com1/DV103(8bit adr=7)/CCLS"},
  };
  for (const auto& c : cases) {
    const auto items = byId(instrumentItems(0, c.slot, false));
    EXPECT_EQ(items.count(c.id), 1u) << c.id;
  }
}

// Type 0 yields exactly as many items as enumerateItems(0) lists, in catalogue order. So the
// instances of one catalogue row lie next to each other.
TEST(ItemIds, ItemsFollowTheCatalogueOrder) {
  const auto items = instrumentItems(0, {0, 16, false}, false);
  ASSERT_EQ(items.size(), enumerateItems(0).size());
  // "in-t" of channels 1 and 8 are one row's instances 0 and 7.
  const auto it1 = std::find_if(items.begin(), items.end(), [](const ItemSpec& s) {
    return s.id == "Com1/DV101(8bit adr=16)/SensorParams1/in-t";
  });
  ASSERT_NE(it1, items.end());
  // Channel n is instance n-1. SensorParams1 is instance 0, and seven places later SensorParams8
  // is instance 7 of the same row.
  EXPECT_EQ(it1->ref.instance, 0);
  EXPECT_EQ((it1 + 7)->id, "Com1/DV101(8bit adr=16)/SensorParams8/in-t");
  EXPECT_EQ((it1 + 7)->ref.instance, 7);
  EXPECT_EQ((it1 + 7)->ref.row, it1->ref.row);
  // Types -1 and 36 yield empty lists.
  EXPECT_TRUE(instrumentItems(0, {-1, 1, false}, false).empty());
  EXPECT_TRUE(instrumentItems(0, {36, 1, false}, false).empty());
}

// One expected spec: value type, access mask built from R and W, initial value and quality.
struct SpecCase {
  InstrumentSlot slot;
  const char* id;
  VarType type;
  unsigned access;
  Variant initial;
  std::uint16_t quality;
};

constexpr unsigned R = kItemRead;
constexpr unsigned W = kItemWrite;

// Besides matching the table, each initial value must carry the item's declared variant type. The
// DV112 items expect quality 8 where all other cases expect 192.
TEST(ItemSpecs, TypesAccessAndInitialValues) {
  const SpecCase cases[] = {
      {{0, 1, false},
       "Com1/DV101(8bit adr=1)/GeneralPurpose/ind.t",
       VT_R8,
       R | W,
       Variant::r8(0),
       192},
      {{0, 1, false},
       "Com1/DV101(8bit adr=1)/SensorParams1/in-t",
       VT_I4,
       R | W,
       Variant::i4(0),
       192},
      {{0, 1, false}, "Com1/DV101(8bit adr=1)/ChannelData1/rEAd", VT_R8, R, Variant::r8(0), 192},
      {{4, 1, false},
       "Com1/DV105(8bit adr=1)/General_ID/VER",
       VT_BSTR,
       R,
       Variant::bstr("????[4]"),
       192},
      {{26, 1, false},
       "Com1/DV113(8bit adr=1)/General_IDs/Dev",
       VT_BSTR,
       R,
       Variant::bstr("????[4]"),
       192},
      {{3, 1, false},
       "Com1/DV104(8bit adr=1)/General_IDs/VERF",
       VT_BSTR,
       R,
       Variant::bstr("????[1]"),
       192},
      {{3, 1, false}, "Com1/DV104(8bit adr=1)/LvoP/SP", VT_R8, R | W, Variant::r8(0), 192},
      {{3, 1, false}, "Com1/DV104(8bit adr=1)/init/dP", VT_I4, R | W, Variant::i4(0), 192},
      {{9, 1, false},
       "Com1/DV110(8bit adr=1)/General_IDS/dEv",
       VT_BSTR,
       R,
       Variant::bstr("????[3]"),
       192},
      {{9, 1, false},
       "Com1/DV110(8bit adr=1)/ChannelData1/r.oe",
       VT_R8,
       R | W,
       Variant::r8(0),
       192},
      {{9, 1, false}, "Com1/DV110(8bit adr=1)/Comm/bPS", VT_I4, R | W, Variant::i4(0), 192},
      {{5, 1, false},
       "Com1/DV106v15(8bit adr=1)/General_IDS/Dev",
       VT_BSTR,
       R,
       Variant::bstr("????[6]"),
       192},
      {{5, 1, false}, "Com1/DV106v15(8bit adr=1)/LvoP1/Pv", VT_R8, R, Variant::r8(0), 192},
      {{5, 1, false}, "Com1/DV106v15(8bit adr=1)/LvoP2/SP", VT_R8, R | W, Variant::r8(0), 192},
      {{5, 1, false}, "Com1/DV106v15(8bit adr=1)/Comm/APLY", VT_I4, R | W, Variant::i4(0), 192},
      {{13, 1, false},
       "Com1/DV111(8bit adr=1)/General_IDs/dEv",
       VT_BSTR,
       R,
       Variant::bstr("????[7]"),
       192},
      {{13, 1, false}, "Com1/DV111(8bit adr=1)/Channels1/rEAd", VT_R8, R, Variant::r8(0), 192},
      {{13, 1, false}, "Com1/DV111(8bit adr=1)/Objects/r-S", VT_I4, W, Variant::i4(0), 192},
      {{13, 1, false}, "Com1/DV111(8bit adr=1)/Keys1/r.kEY", VT_I4, R, Variant::i4(0), 192},
      {{17, 1, false},
       "Com1/DV112(8bit adr=1)/Config/dev ",
       VT_BSTR,
       R,
       Variant::bstr("????[9]"),
       8},
      {{17, 1, false},
       "Com1/DV112(8bit adr=1)/Config/rtC ",
       VT_BSTR,
       R,
       Variant::bstr("????[9]"),
       8},
      {{17, 1, false}, "Com1/DV112(8bit adr=1)/Objects1/r.StP", VT_I4, R, Variant::i4(0), 8},
      {{17, 1, false}, "Com1/DV112(8bit adr=1)/Regulators3/Set.P", VT_R8, R | W, Variant::r8(0), 8},
      {{17, 1, false}, "Com1/DV112(8bit adr=1)/Comm/APLY", VT_I4, W, Variant::i4(0), 8},
      {{17, 1, false}, "Com1/DV112(8bit adr=1)/SP_day/SP.Lu", VT_R8, R | W, Variant::r8(0), 8},
      {{1, 1, false}, "Com1/DV102(8bit adr=1)/DCNT", VT_I4, R, Variant::i4(0), 192},
      {{1, 1, false}, "Com1/DV102(8bit adr=1)/DTMR_hrs", VT_R8, R, Variant::r8(0), 192},
      {{1, 1, false},
       "Com1/DV102(8bit adr=1)/DTMR_str",
       VT_BSTR,
       R,
       Variant::bstr("xxxxx:xx:xx:xx"),
       192},
      {{2, 1, false}, "Com1/DV103(8bit adr=1)/DPRC", VT_R8, R, Variant::r8(0), 192},
      {{2, 1, false}, "Com1/DV103(8bit adr=1)/COPN", VT_BOOL, R | W, Variant::boolean(false), 192},
      {{2, 1, false}, "Com1/DV103(8bit adr=1)/CSET", VT_R8, R | W, Variant::r8(0), 192},
  };
  // ASSERT stops the loop at the first missing identifier, since the checks below would otherwise
  // dereference the end iterator.
  for (const auto& c : cases) {
    const auto items = byId(instrumentItems(0, c.slot, false));
    const auto it = items.find(c.id);
    ASSERT_NE(it, items.end()) << c.id;
    EXPECT_EQ(it->second.type, c.type) << c.id;
    EXPECT_EQ(it->second.access, c.access) << c.id;
    EXPECT_EQ(it->second.initial, c.initial) << c.id;
    EXPECT_EQ(it->second.initial.type(), c.type) << c.id;
    EXPECT_EQ(it->second.quality, c.quality) << c.id;
  }
  // CSET carries a range of 0 to 100. The tag space tests see the same high limit through a client
  // lookup.
  const auto relay = byId(instrumentItems(0, {2, 1, false}, false));
  const auto& cset = relay.at("Com1/DV103(8bit adr=1)/CSET");
  EXPECT_TRUE(cset.hasRange);
  EXPECT_EQ(cset.low, 0.0);
  EXPECT_EQ(cset.high, 100.0);
}

// The last argument of instrumentItems is listen mode. For each listed type, every item keeps read
// access only.
TEST(ItemSpecs, ListenModeMakesTableFamiliesReadOnly) {
  for (int type : {0, 4, 26, 5, 10, 13, 18, 23}) {
    for (const auto& s : instrumentItems(0, {type, 1, false}, true)) {
      EXPECT_EQ(s.access, kItemRead) << s.id;
    }
  }
  // The single-level table and the output module keep their write rights.
  const auto single = byId(instrumentItems(0, {3, 1, false}, true));
  EXPECT_EQ(single.at("Com1/DV104(8bit adr=1)/LvoP/SP").access, R | W);
  const auto output = byId(instrumentItems(0, {9, 1, false}, true));
  EXPECT_EQ(output.at("Com1/DV110(8bit adr=1)/Comm/bPS").access, R | W);

  // In listen mode the timer relay keeps only its three reads, DCUR, DPRC and DTME, in that order,
  // out of its seven items. The counter, type 1, keeps all seven.
  const auto relay = instrumentItems(0, {2, 1, false}, true);
  ASSERT_EQ(relay.size(), 3u);
  EXPECT_EQ(relay[0].id, "Com1/DV103(8bit adr=1)/DCUR");
  EXPECT_EQ(relay[1].id, "Com1/DV103(8bit adr=1)/DPRC");
  EXPECT_EQ(relay[2].id, "Com1/DV103(8bit adr=1)/DTME");
  EXPECT_EQ(instrumentItems(0, {2, 1, false}, false).size(), 7u);
  EXPECT_EQ(instrumentItems(0, {1, 1, false}, true).size(), 7u);
}

// The list size minus the number of distinct identifiers counts the extra occurrences. Type 19
// repeats seven identifiers, types 10 and 22 one each, and types 0, 17 and 27 none.
TEST(ItemSpecs, RepeatedTableRowsGiveRepeatedIds) {
  struct Case {
    int type;
    std::size_t repeated;
  } cases[] = {{10, 1}, {22, 1}, {19, 7}, {0, 0}, {17, 0}, {27, 0}};
  for (const auto& c : cases) {
    const auto items = instrumentItems(0, {c.type, 1, false}, false);
    std::set<std::string> ids;
    for (const auto& s : items) ids.insert(s.id);
    EXPECT_EQ(items.size() - ids.size(), c.repeated) << "type " << c.type;
  }
}

}  // namespace
}  // namespace kelm::rs485
