#pragma once
// The instrument types a UX-4 channel can carry: the text of the type list,
// the name in item paths, the exchange family and the set of tags each one
// publishes, with the item identifiers built from them.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::rs232 {

inline constexpr int kChannelsPerPort = 8;
inline constexpr int kPortCount = 32;
inline constexpr int kTypeCount = 15;  // 0 ("none") to 14

enum class Family { None, Dv123, Dv306, Multi };

// The tag sets, named after the letter the channel types share.
enum class TagSet { None, A, B, C, D, E, F, G };

struct ChannelType {
  int type;
  const char* listText;  // the type list of the configuration window
  const char* pathName;  // the name in item paths
  Family family;
  TagSet tags;
};

// The type's record; nothing for a value outside 0..14.
const ChannelType* channelType(int type);
std::span<const ChannelType> channelTypes();

// Whether a multi-channel type sends the second request, and its layout.
bool hasSecondRequest(int type);

enum class TagKind { Real, Boolean };

struct TagDefinition {
  std::string name;  // "Temperature1", "Rele1", ...
  TagKind kind = TagKind::Real;
  bool writable = false;
};

// The tags of a set in their order of creation.
std::vector<TagDefinition> tagDefinitions(TagSet set);

// "Com1/DV123(ch=2)/Vlag": port 1..32, channel 1..8.
std::string itemId(int port, const ChannelType& type, int channel, std::string_view tagName);

// The entries of the "Скорость" list for a type (empty: not shown), and of
// the "Делитель знач." list (empty: not shown). For type 14 the divider
// texts name the scale the values are divided by.
std::vector<std::string> speedTexts(int type);
std::vector<std::string> dividerTexts(int type);

// Baud rate of a speed index for the types that have one; nothing for a
// type whose port mode has a fixed rate or an index outside its list.
std::optional<unsigned> speedBaud(int type, int speedIndex);

}  // namespace kelm::rs232
