/*
 * Checks the type table from outside. For chosen types it checks the tag count and the item
 * identifiers of the first and last tag at port 1, channel 2, and it checks the bounds of
 * channelType. It also checks that the speed and divider lists agree with speedBaud and
 * dividerScale.
 */
#include "rs232opc/channels/channel_types.h"

#include <gtest/gtest.h>

#include "rs232opc/channels/value_codecs.h"

namespace kelm::rs232 {
namespace {

TEST(ChannelTypes, TagSetsAndItemIds) {
  const struct {
    int type;
    std::size_t tags;
    const char* firstId;
    const char* lastId;
  } cases[] = {
      {1, 4, "Com1/DV123(ch=2)/Tsux", "Com1/DV123(ch=2)/Vlag"},
      {2, 7, "Com1/DV301(ch=2)/Temperature", "Com1/DV301(ch=2)/Delta2"},
      {3, 16, "Com1/DV116(ch=2)/Temperature1", "Com1/DV116(ch=2)/Ust8"},
      {8, 8, "Com1/DV114(ch=2)/Tauro", "Com1/DV114(ch=2)/WorkOnFwd"},
      {9, 12, "Com1/DV115(ch=2)/Temperature1", "Com1/DV115(ch=2)/TobrWaterLow"},
      {10, 12, "Com1/DV118(ch=2)/Temperature1", "Com1/DV118(ch=2)/Ust4_High"},
      {14, 24, "Com1/DV117_TP(ch=2)/Temperature1", "Com1/DV117_TP(ch=2)/Delta8"},
  };
  for (const auto& c : cases) {
    const ChannelType* t = channelType(c.type);
    ASSERT_NE(t, nullptr);
    const auto defs = tagDefinitions(t->tags);
    ASSERT_EQ(defs.size(), c.tags) << c.type;
    EXPECT_EQ(itemId(1, *t, 2, defs.front().name), c.firstId);
    EXPECT_EQ(itemId(1, *t, 2, defs.back().name), c.lastId);
  }
  // 15 is one past the last row and -1 is one below the first.
  EXPECT_EQ(channelType(15), nullptr);
  EXPECT_EQ(channelType(-1), nullptr);
  EXPECT_TRUE(tagDefinitions(channelType(0)->tags).empty());
}

TEST(ChannelTypes, SpeedsAndDividersMatchWhatIsUsed) {
  EXPECT_EQ(speedTexts(1).size(), 8u);
  EXPECT_EQ(speedTexts(1).back(), "38400 бод");
  EXPECT_EQ(speedTexts(13).size(), 5u);
  EXPECT_EQ(speedTexts(13).front(), "1200 бод");
  EXPECT_TRUE(speedTexts(3).empty());
  // Index 7 is the last of type 1's eight entries, and index 5 is one past type 12's five. Type 2
  // has no speed list at all.
  EXPECT_EQ(speedBaud(1, 7), 38400u);
  EXPECT_EQ(speedBaud(12, 4), 19200u);
  EXPECT_EQ(speedBaud(12, 5), std::nullopt);
  EXPECT_EQ(speedBaud(2, 0), std::nullopt);
  // Type 14's divider texts name the scale the values are divided by.
  const auto texts = dividerTexts(14);
  ASSERT_EQ(texts.size(), 4u);
  for (int d = 0; d < 4; ++d)
    EXPECT_EQ(texts[static_cast<std::size_t>(d)],
              std::to_string(static_cast<int>(dividerScale(d))));
  // Types 12 and 13 share this list; only type 14 has its own.
  EXPECT_EQ(dividerTexts(12), (std::vector<std::string>{"1", "10", "100", "1000"}));
  EXPECT_TRUE(dividerTexts(1).empty());
}

}  // namespace
}  // namespace kelm::rs232
