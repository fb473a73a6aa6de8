/*
 * Checks how ChannelSpace builds its records, keeps the subscription flags and applies or marks
 * values. It uses a virtual clock and a real toolkit service to register the tags.
 */
#include "rs232opc/poll/channel_space.h"

#include <gtest/gtest.h>

#include "opcframe/toolkit/client.h"
#include "platform/sysobj/virtual_clock.h"

namespace kelm::rs232 {
namespace {

TEST(ChannelSpace, TagsOfEveryChannelWithInitialQualities) {
  Settings settings;
  settings.ports[0].channels[0] = {10, 0, 1};  // 12 tags
  settings.ports[0].channels[1] = {8, 0, 1};   // 8 tags, bad at first
  settings.ports[0].channels[2] = {21, 0, 1};  // wrong: no tags
  settings.ports[2].channels[7] = {1, 0, 1};   // 4 tags on COM3
  // Configured, but port 4 is left out of the served list below, so it gets an empty span.
  settings.ports[3].channels[0] = {1, 0, 1};   // COM4 is not served
  std::mutex lock;
  sysobj::VirtualClock clock;
  ChannelSpace space(settings, {1, 3}, lock, clock);
  EXPECT_EQ(space.tagCount(), 12u + 8u + 4u);
  ASSERT_EQ(space.wrongTypes().size(), 1u);
  EXPECT_EQ(space.wrongTypes()[0], "Ошибочный тип канала: Линия 1 ? Канал 3 Тип 21");
  EXPECT_TRUE(space.port(4).empty());

  std::shared_ptr<opc::Service> service;
  ASSERT_EQ(opc::loCreate(service, opc::Driver{}, 100), 0);
  ASSERT_TRUE(space.addTags(*service));
  // The service holds all 24 tags: 12 + 8 + 4.
  EXPECT_EQ(opc::loTagCount(*service), 24u);
  const ChannelRecord& d = space.port(1)[1];
  EXPECT_EQ(d.tags[0].quality, opc::kQualityBad);
  // The eighth tag of type 8 is Boolean and starts false.
  EXPECT_EQ(d.tags[7].value, Variant::boolean(false));
  EXPECT_EQ(space.port(1)[0].tags[0].quality, opc::kQualityGood);
  EXPECT_EQ(space.port(1)[0].tags[0].value, Variant::r8(0));
}

TEST(ChannelSpace, SubscriptionFlagsPerChannel) {
  Settings settings;
  settings.ports[0].channels[0] = {2, 0, 1};
  settings.ports[0].channels[1] = {2, 0, 1};
  std::mutex lock;
  sysobj::VirtualClock clock;
  ChannelSpace space(settings, {1}, lock, clock);
  std::shared_ptr<opc::Service> service;
  ASSERT_EQ(opc::loCreate(service, opc::Driver{}, 100), 0);
  ASSERT_TRUE(space.addTags(*service));
  auto ch = space.port(1);
  const opc::TagIndex a[] = {ch[0].tags[1].handle, ch[0].tags[2].handle, ch[1].tags[0].handle};
  // A count of 3 subscribes all three handles across two channels.
  space.subscribe({}, 3, a);
  EXPECT_TRUE(ch[0].anySubscribed);
  EXPECT_TRUE(ch[1].anySubscribed);
  // A negative count unsubscribes just the first handle. Channel 0 keeps a watched tag.
  space.subscribe({}, -1, std::span(a, 1));
  EXPECT_TRUE(ch[0].anySubscribed);  // Rele2 still watched
  // Removing the last two handles clears both channels' flags.
  space.subscribe({}, -2, std::span(a + 1, 2));
  EXPECT_FALSE(ch[0].anySubscribed);
  EXPECT_FALSE(ch[1].anySubscribed);
}

TEST(ChannelSpace, NotConnectedKeepsValues) {
  Settings settings;
  settings.ports[0].channels[0] = {3, 0, 1};
  std::mutex lock;
  sysobj::VirtualClock clock;
  ChannelSpace space(settings, {1}, lock, clock);
  ChannelRecord& r = space.port(1)[0];
  const TagUpdate updates[] = {{12.5, opc::kQualityGood},
                               {std::nullopt, opc::kQualitySensorFailure}};
  space.apply(r, updates);
  EXPECT_EQ(r.tags[0].value, Variant::r8(12.5));
  EXPECT_EQ(r.tags[1].quality, opc::kQualitySensorFailure);
  EXPECT_EQ(r.tags[1].value, Variant::r8(0));
  space.markNotConnected(r);
  // markNotConnected keeps the 12.5 applied earlier.
  EXPECT_EQ(r.tags[0].value, Variant::r8(12.5));
  for (const TagRecord& t : r.tags) EXPECT_EQ(t.quality, opc::kQualityNotConnected);
}

}  // namespace
}  // namespace kelm::rs232
