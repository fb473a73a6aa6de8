/*
 * Drives ClientCore through the public client calls against a fixture service with four tags under
 * 'Status' and 'Com1'. The tests check browsing, reads with and without a convert callback,
 * writes, and per-tag activation counting across clients. They also check the change queue and
 * release. Server-side effects are read back from the Recorder that recordingDriver fills, and its
 * writeResult picks whether writes go to the server or into the cache. update pushes one value
 * through loCacheUpdate with a default-built timestamp.
 */
#include <gtest/gtest.h>

#include "opcframe/toolkit/tests/toolkit_fixture.h"

namespace kelm::opc {
namespace {

using testing::makeClient;
using testing::Recorder;
using testing::recordingDriver;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Capacity 16 leaves room beyond the four tags; the two DV101 tags share the branch
    // 'Com1/DV101(8bit adr=16)', which the parentheses, spaces and '=' do not split.
    ASSERT_EQ(loCreate(service_, recordingDriver(rec_), 16), 0);
    ASSERT_EQ(loAddRealTag(*service_, &active_, "Status/active", kAccessReadWrite,
                           Variant::boolean(true)),
              0);
    ASSERT_EQ(
        loAddRealTag(*service_, &pv_, "Com1/DV101(8bit adr=16)/PV", kAccessRead, Variant::r8(0)),
        0);
    ASSERT_EQ(loAddRealTag(*service_, &sp_, "Com1/DV101(8bit adr=16)/SP", kAccessReadWrite,
                           Variant::r8(0)),
              0);
    ASSERT_EQ(loAddRealTag(*service_, &name_, "Com1/Name", kAccessRead, Variant::bstr("????[1]")),
              0);
  }
  void update(TagIndex tag, Variant v, Quality q = kQualityGood) {
    const TagValue r[] = {{std::move(v), {}, S_OK, q, tag}};
    ASSERT_EQ(loCacheUpdate(*service_, r, fileTimeNow()), 0);
  }

  Recorder rec_;
  std::shared_ptr<Service> service_;
  TagIndex active_ = 0, pv_ = 0, sp_ = 0, name_ = 0;
};

TEST_F(ClientTest, BrowsesTheTreeSplitAtTheSeparator) {
  auto c = makeClient(*service_);
  std::vector<BrowseEntry> root;
  ASSERT_EQ(c->browse("", root), S_OK);
  // Only the first levels, 'Status' and 'Com1', appear at the root, in the order SetUp created
  // them.
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root[0].name, "Status");
  EXPECT_FALSE(root[0].isItem);
  EXPECT_EQ(root[1].name, "Com1");

  std::vector<BrowseEntry> com1;
  ASSERT_EQ(c->browse("COM1", com1), S_OK);  // branches are case-insensitive too
  ASSERT_EQ(com1.size(), 2u);
  EXPECT_EQ(com1[0].name, "DV101(8bit adr=16)");
  EXPECT_EQ(com1[0].itemId, "Com1/DV101(8bit adr=16)");
  EXPECT_EQ(com1[1].name, "Name");
  EXPECT_TRUE(com1[1].isItem);
  EXPECT_EQ(com1[1].tag, name_);

  std::vector<BrowseEntry> leaves;
  ASSERT_EQ(c->browse("Com1/DV101(8bit adr=16)", leaves), S_OK);
  ASSERT_EQ(leaves.size(), 2u);
  EXPECT_EQ(leaves[0].itemId, "Com1/DV101(8bit adr=16)/PV");

  std::vector<BrowseEntry> none;
  EXPECT_EQ(c->browse("Com2", none), OPC_E_UNKNOWNITEMID);
  EXPECT_EQ(c->browse("Com1/Name", none), OPC_E_UNKNOWNITEMID);  // an item, not a branch
}

TEST_F(ClientTest, ReadsConvertWithoutACallback) {
  auto c = makeClient(*service_);
  update(pv_, Variant::r8(1.5));
  update(name_, Variant::bstr("abc"));
  // Index 999 is past the four tags and must come back as an invalid handle, not stop the other
  // reads.
  const TagIndex tags[] = {pv_, pv_, name_, 999};
  const VarType types[] = {VT_EMPTY, VT_BSTR, VT_R8, VT_EMPTY};
  std::vector<TagValue> out;
  // One failed entry makes the whole call S_FALSE while the others still carry values.
  EXPECT_EQ(c->read(tags, types, out), S_FALSE);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].value, Variant::r8(1.5));
  EXPECT_EQ(out[1].value, Variant::bstr("1.5"));
  // 'abc' cannot become a double, so that entry is bad with a type mismatch.
  EXPECT_EQ(out[2].error, DISP_E_TYPEMISMATCH);
  EXPECT_EQ(out[2].quality, kQualityBad);
  EXPECT_EQ(out[3].error, OPC_E_INVALIDHANDLE);
}

TEST(ClientConvert, ReadsGoThroughTheConvertCallback) {
  std::shared_ptr<Service> s;
  Driver d;
  std::vector<VarType> asked;
  // Every requested type goes to the callback, VT_EMPTY included, and it answers the value times
  // ten as a 32-bit integer: 2.5 becomes 25.
  d.convertTags = [&](const CallContext&, std::span<const TagIndex>, std::span<const Variant> src,
                      std::span<const VarType> req, std::span<Variant> values,
                      std::span<Quality> qualities, std::span<HRESULT> errors, HRESULT& master,
                      HRESULT& masterQuality) {
    for (std::size_t i = 0; i < src.size(); ++i) {
      asked.push_back(req[i]);
      if (req[i] == VT_BOOL) {  // this server refuses booleans
        errors[i] = DISP_E_TYPEMISMATCH;
        qualities[i] = kQualityBad;
        master = masterQuality = 1;
      } else {
        values[i] = Variant::i4(static_cast<std::int32_t>(src[i].asDouble() * 10));
      }
    }
  };
  ASSERT_EQ(loCreate(s, d, 4), 0);
  TagIndex t = 0;
  ASSERT_EQ(loAddRealTag(*s, &t, "x", kAccessRead, Variant::r8(2.5)), 0);
  auto c = makeClient(*s);
  const TagIndex tags[] = {t, t};
  const VarType types[] = {VT_EMPTY, VT_BOOL};
  std::vector<TagValue> out;
  EXPECT_EQ(c->read(tags, types, out), S_FALSE);
  EXPECT_EQ(asked, (std::vector<VarType>{VT_EMPTY, VT_BOOL}));
  EXPECT_EQ(out[0].value, Variant::i4(25));
  EXPECT_EQ(out[0].quality, kQualityGood);
  EXPECT_EQ(out[1].error, DISP_E_TYPEMISMATCH);
  EXPECT_EQ(out[1].quality, kQualityBad);
}

TEST_F(ClientTest, WritesReachTheWriteCallbackOnlyForWritableTags) {
  auto c = makeClient(*service_);
  // pv_ is read-only and 77 names no tag; each gets its own error while sp_ and active_ still
  // reach the write callback in request order.
  const TagIndex tags[] = {sp_, pv_, 77, active_};
  const Variant values[] = {Variant::r8(12.5), Variant::r8(1), Variant::r8(1),
                            Variant::boolean(false)};
  std::vector<HRESULT> errors;
  EXPECT_EQ(c->write(tags, values, errors), S_FALSE);
  EXPECT_EQ(errors, (std::vector<HRESULT>{S_OK, OPC_E_BADRIGHTS, OPC_E_INVALIDHANDLE, S_OK}));
  ASSERT_EQ(rec_.writes.size(), 2u);
  EXPECT_EQ(rec_.writes[0].first, sp_);
  EXPECT_EQ(rec_.writes[0].second, Variant::r8(12.5));
  EXPECT_EQ(rec_.writes[1].first, active_);

  // The server said it handled the writes: the cache is unchanged.
  std::vector<TagValue> out;
  const TagIndex sp[] = {sp_};
  // Passing no types, the value comes back as the stored r8.
  c->read(sp, {}, out);
  EXPECT_EQ(out[0].value, Variant::r8(0));
}

TEST_F(ClientTest, WritesToCacheAreConvertedToTheCanonicalType) {
  // With this result the toolkit stores the written value itself, converting the string to sp_'s
  // canonical double.
  rec_.writeResult = kWriteToCache;
  auto c = makeClient(*service_);
  const TagIndex tags[] = {sp_};
  const Variant values[] = {Variant::bstr("3.25")};
  std::vector<HRESULT> errors;
  ASSERT_EQ(c->write(tags, values, errors), S_OK);
  std::vector<TagValue> out;
  c->read(tags, {}, out);
  EXPECT_EQ(out[0].value, Variant::r8(3.25));
  EXPECT_EQ(out[0].quality, kQualityGood);

  const Variant bad[] = {Variant::bstr("not a number")};
  EXPECT_EQ(c->write(tags, bad, errors), S_FALSE);
  // A string that does not parse is refused per item with OPC_E_BADTYPE.
  EXPECT_EQ(errors[0], OPC_E_BADTYPE);
}

TEST_F(ClientTest, ActivationsAreCountedAcrossClients) {
  auto a = makeClient(*service_, &rec_, "alice");
  auto b = makeClient(*service_, &rec_, "bob");
  const TagIndex pvsp[] = {pv_, sp_};
  const TagIndex pv[] = {pv_};
  const TagIndex sp[] = {sp_};

  ASSERT_EQ(a->activate(pvsp), S_OK);
  auto reports = rec_.takeSubscribes();
  ASSERT_EQ(reports.size(), 1u);
  // Both newly active tags arrive in one report whose count is 2, tagged with the activating user.
  EXPECT_EQ(reports[0].count, 2);
  EXPECT_EQ(reports[0].tags, (std::vector<TagIndex>{pv_, sp_}));
  EXPECT_EQ(reports[0].user, "alice");

  ASSERT_EQ(b->activate(pv), S_OK);  // already active: no report
  // Activations are counted per client too: a now holds pv_ twice and must deactivate twice.
  ASSERT_EQ(a->activate(pv), S_OK);  // a second activation by the same client
  EXPECT_TRUE(rec_.takeSubscribes().empty());

  ASSERT_EQ(a->deactivate(pv), S_OK);
  ASSERT_EQ(a->deactivate(pv), S_OK);
  EXPECT_TRUE(rec_.takeSubscribes().empty());  // bob still has it
  EXPECT_EQ(a->deactivate(pv), S_FALSE);       // a has nothing left to take back

  ASSERT_EQ(b->deactivate(pv), S_OK);
  reports = rec_.takeSubscribes();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].count, -1);
  EXPECT_EQ(reports[0].tags, (std::vector<TagIndex>{pv_}));

  // Releasing a client withdraws what it still had active.
  b->activate(sp);
  // a still holds sp_ from its first activation; releasing it only drops a's count because b
  // activated sp_ just before.
  a->release();
  EXPECT_TRUE(rec_.takeSubscribes().empty());  // sp is still b's
  b->release();
  reports = rec_.takeSubscribes();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].count, -1);
  EXPECT_EQ(reports[0].tags, (std::vector<TagIndex>{sp_}));

  // Both releases reach the release callback, in release order.
  ASSERT_EQ(rec_.released.size(), 2u);
  EXPECT_EQ(rec_.released[0].userName, "alice");
  // A released client refuses further calls with OPC_E_SHUTDOWN; the unique_ptr gives the read a
  // throwaway output vector.
  EXPECT_EQ(a->read(pv, {}, *std::make_unique<std::vector<TagValue>>()), OPC_E_SHUTDOWN);
}

TEST_F(ClientTest, ChangesOfActiveTagsAreQueuedOncePerTag) {
  auto c = makeClient(*service_);
  int wakes = 0;
  c->setChangeListener([&] { ++wakes; });
  const TagIndex pv[] = {pv_};
  ASSERT_EQ(c->activate(pv), S_OK);
  std::vector<TagValue> out;
  // Activation queues the tag's current value at once, which is the first wake.
  ASSERT_EQ(c->takeChanges(out), 1u);  // the current value on activation
  EXPECT_EQ(wakes, 1);

  update(pv_, Variant::r8(1));
  update(pv_, Variant::r8(2), kQualityCommFailure);
  update(sp_, Variant::r8(9));  // not active for this client
  // Only the first update after the drain turns the queue non-empty and wakes; the second update
  // to pv_ finds pv_ already queued.
  EXPECT_EQ(wakes, 2);          // one wake until the queue is drained
  EXPECT_EQ(c->pendingChanges(), 1u);
  out.clear();
  ASSERT_EQ(c->takeChanges(out), 1u);
  EXPECT_EQ(out[0].tag, pv_);
  // The queue holds tag indices, not values, so the take reads the cache as it stands after the
  // last update.
  EXPECT_EQ(out[0].value, Variant::r8(2));  // the latest value
  EXPECT_EQ(out[0].quality, kQualityCommFailure);

  update(pv_, Variant::r8(3));
  ASSERT_EQ(c->deactivate(pv), S_OK);
  out.clear();
  EXPECT_EQ(c->takeChanges(out), 0u);  // no longer active: dropped
}

TEST_F(ClientTest, TakeChangesHonoursTheLimit) {
  auto c = makeClient(*service_);
  const TagIndex all[] = {active_, pv_, sp_, name_};
  // Activating four tags queues all four current values.
  ASSERT_EQ(c->activate(all), S_OK);
  std::vector<TagValue> out;
  EXPECT_EQ(c->takeChanges(out, 3), 3u);
  EXPECT_EQ(c->takeChanges(out, 3), 1u);
  // takeChanges appends to out, so the two calls together leave all four.
  EXPECT_EQ(out.size(), 4u);
}

TEST_F(ClientTest, StateAndVendor) {
  auto c = makeClient(*service_);
  EXPECT_EQ(c->state(), ClientState::Initializing);
  c->setState(ClientState::Running, "Finished by client");
  EXPECT_EQ(c->state(), ClientState::Running);
  EXPECT_EQ(c->reason(), "Finished by client");
  EXPECT_EQ(c->vendor().text, "KELM RS485 OPC server");
  EXPECT_EQ(c->QueryInterface(InterfaceId::IOPCServer), S_OK);
  EXPECT_EQ(c->QueryInterface(InterfaceId::IClassFactory), E_NOINTERFACE);
}

TEST_F(ClientTest, DroppingTheLastReferenceReleasesTheClient) {
  {
    auto c = makeClient(*service_, &rec_);
    const TagIndex pv[] = {pv_};
    c->activate(pv);
    // Draining the activation report here leaves only the release's withdrawal to count below.
    rec_.takeSubscribes();
  }
  EXPECT_EQ(rec_.released.size(), 1u);
  // Releasing on the last reference also withdraws the still-active pv_ with one report.
  EXPECT_EQ(rec_.takeSubscribes().size(), 1u);
  EXPECT_EQ(loClientCount(*service_), 0u);
}

}  // namespace
}  // namespace kelm::opc
