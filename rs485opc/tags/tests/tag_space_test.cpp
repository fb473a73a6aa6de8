/*
 * Runs TagSpace behind a toolkit service with one client, so writes, reads, activations and
 * lookups reach the TagSpace callbacks the same way a client's calls do. The fixture builds the
 * space from configuration() and creates the service on space.driver(). It then adds the tags and
 * attaches a client. Tests check records, pending sets and read flags while holding the shared
 * lock. Two tests use no client: one calls the static convert directly, and one feeds cacheRecords
 * to loCacheUpdate.
 */
#include <gtest/gtest.h>

#include <memory>

#include "opcframe/toolkit/client.h"
#include "opcframe/toolkit/toolkit.h"
#include "rs485opc/tags/tag_space.h"

namespace kelm::rs485 {
namespace {

// Line 1 polls a type-0 instrument, a timer relay, a counter and a type-22
// instrument (whose table lists "Fb  " twice); line 3 listens to a table
// family B instrument and a timer relay.
std::vector<LineConfig> configuration() {
  // Instrument positions follow from this list. 0 is the type-0 instrument, 1 the relay at address
  // 5, 2 the counter, and 3 the type-22 instrument, which keeps slot 4 because the empty slot
  // makes nothing. 4 and 5 are the two instruments of line index 2.
  return {
      {0, false, {{0, 16, false}, {2, 5, false}, {1, 7, false}, {-1, 0, false}, {22, 9, false}}},
      {2, true, {{5, 3, false}, {2, 4, false}}},
  };
}

class TagSpaceTest : public ::testing::Test {
 protected:
  // Tags are added after the service exists and before the client is attached, so every lookup in
  // the tests can find them.
  void SetUp() override {
    ASSERT_EQ(opc::loCreate(service, space.driver(), 20000), 0);
    ASSERT_EQ(space.addTags(*service), 0);
    ASSERT_EQ(opc::loClientCreate_agg(*service, nullptr, &client, opc::Vendor{1, 0, 0, "test"},
                                      nullptr, opc::CallContext{1, "operator"}),
              0);
  }
  void TearDown() override {
    if (client) client->release();
    if (service) opc::loServiceDestroy(*service);
  }

  opc::TagIndex tag(std::string_view id) {
    opc::ItemInfo info;
    EXPECT_EQ(client->lookup(id, info), S_OK) << id;
    return info.tag;
  }

  // Returns the per-item result when the toolkit filled one, else the call's own result. A refused
  // item therefore shows its item error, such as OPC_E_BADRIGHTS.
  HRESULT writeOne(std::string_view id, const Variant& value) {
    const opc::TagIndex t = tag(id);
    std::vector<HRESULT> errors;
    const HRESULT hr = client->write(std::span(&t, 1), std::span(&value, 1), errors);
    return errors.empty() ? hr : errors[0];
  }

  Instrument& instrument(int i) { return space.instruments()[static_cast<std::size_t>(i)]; }

  // Goes from identifier to toolkit tag to position via findTag; callers hold the shared lock
  // while using the record.
  const ItemRecord& record(std::string_view id) {
    const auto* where = space.findTag(tag(id));
    EXPECT_NE(where, nullptr) << id;
    return instrument(where->first).items[static_cast<std::size_t>(where->second)];
  }

  TagSpace space{configuration()};
  std::shared_ptr<opc::Service> service;
  std::shared_ptr<opc::Client> client;
};

constexpr const char* kInT3 = "Com1/DV101(8bit adr=16)/SensorParams3/in-t";
constexpr const char* kRelay = "Com1/DV103(8bit adr=5)/";

TEST_F(TagSpaceTest, EveryItemGetsATagExceptRepeatedIds) {
  // Instruments in slot order, empty slots skipped.
  ASSERT_EQ(space.instruments().size(), 6u);
  EXPECT_EQ(instrument(3).slot, 4);
  EXPECT_EQ(instrument(4).lineIndex, 2);
  const std::size_t items = space.itemCount();
  // Per instrument: 245 for type 0, 7 each for the relay and the counter, 39 for type 22, 64 for
  // the listening type 5 and 3 for the listening relay.
  EXPECT_EQ(items, 245u + 7 + 7 + 39 + 64 + 3);
  // One extra tag for Status/active, and one fewer for the identifier that type 22 lists twice.
  EXPECT_EQ(opc::loTagCount(*service), 1 + items - 1);
  std::size_t untagged = 0;
  for (const auto& item : instrument(3).items) untagged += item.tag == 0 ? 1 : 0;
  EXPECT_EQ(untagged, 1u);

  opc::ItemInfo info;
  ASSERT_EQ(client->lookup(kInT3, info), S_OK);
  EXPECT_EQ(info.canonicalType, VT_I4);
  EXPECT_EQ(info.access, opc::kAccessReadWrite);
  ASSERT_EQ(client->lookup("Com1/DV103(8bit adr=5)/CSET", info), S_OK);
  EXPECT_TRUE(info.hasRange);
  EXPECT_EQ(info.high, 100.0);
  // Identifiers compare without regard to case.
  EXPECT_EQ(client->lookup("COM1/dv101(8BIT ADR=16)/sensorparams3/IN-T", info), S_OK);
  EXPECT_EQ(client->lookup("Status/active", info), S_OK);
  EXPECT_EQ(info.canonicalType, VT_BOOL);
}

// A write stores the value at once and marks both the record and its instrument in the line's
// pending set. takePendingInstruments returns the set and leaves it empty.
TEST_F(TagSpaceTest, ClientWriteStoresTheValueAndMarksTheInstrument) {
  EXPECT_TRUE(space.pendingInstruments(0).empty());
  EXPECT_EQ(writeOne(kInT3, Variant::i4(5)), S_OK);
  std::lock_guard lock(space.sharedLock());
  const auto* where = space.findTag(tag(kInT3));
  const ItemRecord& item = instrument(0).items[static_cast<std::size_t>(where->second)];
  EXPECT_EQ(item.value, Variant::i4(5));
  EXPECT_TRUE(item.pendingWrite);
  EXPECT_EQ(space.pendingInstruments(0), std::set<int>{0});
  EXPECT_EQ(space.takePendingInstruments(0), std::set<int>{0});
  EXPECT_TRUE(space.pendingInstruments(0).empty());
}

// An instrument leaves the pending set when its own poll begins; others
// waiting on the line stay in it.
TEST_F(TagSpaceTest, OneInstrumentLeavesThePendingSetAlone) {
  EXPECT_EQ(writeOne(kInT3, Variant::i4(5)), S_OK);
  EXPECT_EQ(writeOne(std::string(kRelay) + "COPN", Variant::boolean(true)), S_OK);
  std::lock_guard lock(space.sharedLock());
  EXPECT_EQ(space.pendingInstruments(0), (std::set<int>{0, 1}));
  space.removePending(0, 0);
  EXPECT_EQ(space.pendingInstruments(0), std::set<int>{1});
  space.removePending(0, 1);
  space.removePending(5, 1);  // a line without pending work
  EXPECT_TRUE(space.pendingInstruments(0).empty());
}

// Listen-mode table items are read-only, so the toolkit refuses the write and nothing becomes
// pending. The listening relay has no CSET item at all.
TEST_F(TagSpaceTest, ListenModeItemsRefuseWrites) {
  EXPECT_EQ(writeOne("Com3/DV106v15(8bit adr=3)/LvoP2/SP", Variant::r8(1.0)), opc::OPC_E_BADRIGHTS);
  EXPECT_TRUE(space.pendingInstruments(2).empty());
  opc::ItemInfo info;
  EXPECT_EQ(client->lookup("Com3/DV103(8bit adr=4)/CSET", info), opc::OPC_E_UNKNOWNITEMID);
}

// A set value outside 0 to 100 is stored but not sent. Inside the range it becomes tenths with the
// fraction dropped: 55.57 gives 555 and 100 gives 1000. The command items act on any written
// value, even false or 7.
TEST_F(TagSpaceTest, TimerRelayCommandsAndSetValue) {
  const std::string relay = "Com1/DV103(8bit adr=5)/";
  struct Case {
    const char* item;
    Variant value;
    bool open, stop, close, set;
    int tenths;
  } cases[] = {
      {"CSET", Variant::r8(150.0), false, false, false, false, 0},
      {"CSET", Variant::r8(-1.0), false, false, false, false, 0},
      {"CSET", Variant::r8(55.57), false, false, false, true, 555},
      {"CSET", Variant::r8(100.0), false, false, false, true, 1000},
      {"CSET", Variant::i4(0), false, false, false, true, 0},
      {"COPN", Variant::boolean(true), true, false, false, false, 0},
      {"CSTP", Variant::boolean(false), false, true, false, false, 0},
      {"CCLS", Variant::i4(7), false, false, true, false, 0},
  };
  // Each case starts from cleared commands and an empty pending set, so the flags checked come
  // from this one write.
  for (const auto& c : cases) {
    {
      std::lock_guard lock(space.sharedLock());
      auto& r = instrument(1);
      r.sendOpen = r.sendStop = r.sendClose = r.sendSet = false;
      r.setTenths = 0;
      space.takePendingInstruments(0);
    }
    EXPECT_EQ(writeOne(relay + c.item, c.value), S_OK);
    std::lock_guard lock(space.sharedLock());
    const auto& r = instrument(1);
    EXPECT_EQ(r.sendOpen, c.open) << c.item;
    EXPECT_EQ(r.sendStop, c.stop) << c.item;
    EXPECT_EQ(r.sendClose, c.close) << c.item;
    EXPECT_EQ(r.sendSet, c.set) << c.item << " " << toText(c.value);
    EXPECT_EQ(r.setTenths, c.tenths) << c.item;
    // The instrument becomes pending even when the set value is out of range and nothing will be
    // sent.
    EXPECT_EQ(space.pendingInstruments(0), std::set<int>{1}) << c.item;
    const auto& item = record(relay + c.item);
    if (std::string_view(c.item) == "CSET") {
      EXPECT_EQ(item.value, c.value);  // kept even when not sent
    } else {
      EXPECT_EQ(item.value, Variant::boolean(false));
    }
  }
}

// A write to Status/active switches polling by the truth of the value: false and 0 turn it off,
// and 2 turns it on. The item's own value is left alone, so a read still returns true.
TEST_F(TagSpaceTest, StatusItemSwitchesPollingButKeepsItsValue) {
  EXPECT_TRUE(space.pollingEnabled());
  EXPECT_EQ(writeOne("Status/active", Variant::boolean(false)), S_OK);
  EXPECT_FALSE(space.pollingEnabled());
  EXPECT_EQ(writeOne("Status/active", Variant::i4(2)), S_OK);
  EXPECT_TRUE(space.pollingEnabled());
  EXPECT_EQ(writeOne("Status/active", Variant::i4(0)), S_OK);
  EXPECT_FALSE(space.pollingEnabled());

  const opc::TagIndex t = tag("Status/active");
  std::vector<opc::TagValue> out;
  ASSERT_EQ(client->read(std::span(&t, 1), {}, out), S_OK);
  EXPECT_EQ(out[0].value, Variant::boolean(true));
  EXPECT_EQ(out[0].quality, opc::kQualityGood);

  EXPECT_FALSE(space.statusItemActive());
  client->activate(std::span(&t, 1));
  EXPECT_TRUE(space.statusItemActive());
  client->deactivate(std::span(&t, 1));
  EXPECT_FALSE(space.statusItemActive());
}

// Each activation change recomputes the read flags from the items active at that moment. DCNT,
// DSPD and DTMR_str select their own counter reads. On the relay, CSET and DTME both select the
// DPRC read.
TEST_F(TagSpaceTest, ActivationSelectsTheHandWrittenReads) {
  const auto activate = [&](std::string_view id, bool on) {
    const opc::TagIndex t = tag(id);
    if (on) {
      client->activate(std::span(&t, 1));
    } else {
      client->deactivate(std::span(&t, 1));
    }
  };
  const auto& counter = instrument(2);
  const auto& relay = instrument(1);
  activate("Com1/DV102(8bit adr=7)/DCNT", true);
  activate("Com1/DV102(8bit adr=7)/DTMR_str", true);
  {
    std::lock_guard lock(space.sharedLock());
    EXPECT_TRUE(counter.readDcnt);
    EXPECT_FALSE(counter.readDspd);
    EXPECT_TRUE(counter.readDtmr);
    EXPECT_TRUE(record("Com1/DV102(8bit adr=7)/DCNT").active);
  }
  activate("Com1/DV102(8bit adr=7)/DTMR_str", false);
  activate("Com1/DV102(8bit adr=7)/DSPD", true);
  {
    std::lock_guard lock(space.sharedLock());
    EXPECT_TRUE(counter.readDspd);
    EXPECT_FALSE(counter.readDtmr);
  }

  activate("Com1/DV103(8bit adr=5)/CSET", true);
  {
    std::lock_guard lock(space.sharedLock());
    EXPECT_TRUE(relay.readDprc);
    EXPECT_FALSE(relay.readDcur);
    EXPECT_FALSE(relay.readDtme);
  }
  // With DTME still active, dropping CSET keeps readDprc on; it goes off only once DTME is dropped
  // too.
  activate("Com1/DV103(8bit adr=5)/DTME", true);
  activate("Com1/DV103(8bit adr=5)/CSET", false);
  {
    std::lock_guard lock(space.sharedLock());
    EXPECT_TRUE(relay.readDtme);
    EXPECT_TRUE(relay.readDprc);
  }
  activate("Com1/DV103(8bit adr=5)/DTME", false);
  {
    std::lock_guard lock(space.sharedLock());
    EXPECT_FALSE(relay.readDprc);
  }

  activate(kInT3, true);
  std::lock_guard lock(space.sharedLock());
  EXPECT_TRUE(record(kInT3).active);
}

// The toolkit refuses the write because DCNT is read-only. A direct call to write still reports
// kWriteDone and S_OK, yet leaves the value at 0 and queues nothing.
TEST_F(TagSpaceTest, CounterItemsTakeNoWrites) {
  EXPECT_EQ(writeOne("Com1/DV102(8bit adr=7)/DCNT", Variant::i4(3)), opc::OPC_E_BADRIGHTS);
  // Even a write the toolkit lets through changes nothing.
  const opc::TagIndex t = tag("Com1/DV102(8bit adr=7)/DCNT");
  const Variant v = Variant::i4(3);
  HRESULT errors[1] = {E_FAIL};
  HRESULT master = E_FAIL;
  EXPECT_EQ(space.write(std::span(&t, 1), std::span(&v, 1), errors, master), opc::kWriteDone);
  EXPECT_EQ(errors[0], S_OK);
  EXPECT_EQ(master, S_OK);
  EXPECT_EQ(record("Com1/DV102(8bit adr=7)/DCNT").value, Variant::i4(0));
  EXPECT_TRUE(space.pendingInstruments(0).empty());
}

TEST_F(TagSpaceTest, ReadsInAnotherTypeConvert) {
  const opc::TagIndex t[] = {tag(kInT3), tag("Com1/DV103(8bit adr=5)/DPRC")};
  const VarType requested[] = {VT_BSTR, VT_BOOL};
  std::vector<opc::TagValue> out;
  EXPECT_EQ(client->read(t, requested, out), S_OK);
  EXPECT_EQ(out[0].value, Variant::bstr("0"));
  EXPECT_EQ(out[1].value, Variant::boolean(false));
}

TEST(TagSpaceConvert, FailureSetsItemErrorAndBadQuality) {
  const Variant source[] = {Variant::bstr("????[4]"), Variant::r8(2.5), Variant::i4(1)};
  const VarType requested[] = {VT_R8, VT_I4, VT_EMPTY};
  Variant values[3];
  opc::Quality qualities[3] = {192, 192, 192};
  HRESULT errors[3] = {S_OK, S_OK, S_OK};
  HRESULT master = S_OK, masterQuality = S_OK;
  TagSpace::convert(source, requested, values, qualities, errors, master, masterQuality);
  EXPECT_EQ(errors[0], DISP_E_TYPEMISMATCH);
  EXPECT_EQ(qualities[0], opc::kQualityBad);
  EXPECT_EQ(values[1], Variant::i4(2));
  EXPECT_EQ(qualities[1], 192);
  EXPECT_EQ(values[2], Variant::i4(1));
  EXPECT_EQ(master, S_FALSE);
  EXPECT_EQ(masterQuality, S_FALSE);
}

// addTags(service, false) makes no Status/active tag, so statusTag stays 0 and the type-27
// instrument's 7 items are the only tags. Records follow item order; item 0, never set here,
// reports not-connected quality.
TEST(TagSpaceCache, RecordsCarryTagValueAndQuality) {
  TagSpace space({{0, false, {{27, 1, false}}}});
  std::shared_ptr<opc::Service> service;
  ASSERT_EQ(opc::loCreate(service, space.driver(), 100), 0);
  ASSERT_EQ(space.addTags(*service, false), 0);
  EXPECT_EQ(space.statusTag(), 0u);
  EXPECT_EQ(opc::loTagCount(*service), 7u);
  auto& instrument = space.instruments()[0];
  instrument.items[1].value = Variant::r8(21.5);
  instrument.items[1].quality = 192;
  const auto records = space.cacheRecords(instrument);
  ASSERT_EQ(records.size(), 7u);
  EXPECT_EQ(records[1].value, Variant::r8(21.5));
  EXPECT_EQ(records[0].quality, opc::kQualityNotConnected);
  EXPECT_EQ(opc::loCacheUpdate(*service, records, FileTime{1}), 0);
  opc::loServiceDestroy(*service);
}

}  // namespace
}  // namespace kelm::rs485
