/*
 * Holds the fixed table of the fifteen channel types and derives from a type number what the
 * configuration and poll code ask for: the type's record, its tag list, item identifiers, and the
 * speed and divider lists. channelType bounds-checks an index into the table, where row i holds
 * type i, so a bad number gives nullptr instead of an out-of-range read. tagDefinitions expands a
 * TagSet into names in a fixed order, and the answer decoders give their updates in that same
 * order. The speed lists and speedBaud agree position by position: entry i of a list is the rate
 * returned for index i.
 */
#include "rs232opc/channels/channel_types.h"

#include <array>

namespace kelm::rs232 {
namespace {

// Row i holds type i, and channelType relies on that when it indexes by the type number. Types 12
// to 14 are the only ones hasSecondRequest accepts.
constexpr std::array<ChannelType, kTypeCount> kTypes{{
    {0, "Нет", "No", Family::None, TagSet::None},
    {1, "Задатчик-регулятор DV123", "DV123", Family::Dv123, TagSet::A},
    {2, "Измеритель DV301", "DV301", Family::Dv306, TagSet::B},
    {3, "Измеритель  DV116", "DV116", Family::Multi, TagSet::C},
    {4, "Измеритель регулятор DV120", "DV120", Family::Dv306, TagSet::B},
    {5, "Измеритель регулятор DV302", "DV302", Family::Dv306, TagSet::B},
    {6, "Измеритель регулятор DV303", "DV303", Family::Dv306, TagSet::B},
    {7, "Измеритель регулятор DV304", "DV304", Family::Dv306, TagSet::B},
    {8, "Многоканальный регулятор DV114", "DV114", Family::Multi, TagSet::D},
    {9, "Многоканальный регулятор DV115", "DV115", Family::Multi, TagSet::E},
    {10, "Многоканальный регулятор DV118", "DV118", Family::Multi, TagSet::F},
    {11, "Многоканальный регулятор DV119", "DV119", Family::Multi, TagSet::C},
    {12, "DV117(ток и напряжение)", "DV117_IU", Family::Multi, TagSet::G},
    {13, "DV117(резистивный)", "DV117_R", Family::Multi, TagSet::G},
    {14, "DV117(термопарный)", "DV117_TP", Family::Multi, TagSet::G},
}};

// Appends count read-only Real tags, each named by replacing the first "%d" of format with
// 1..count; for example "Ust%d_Low" with count 4 gives Ust1_Low to Ust4_Low. format must contain
// "%d", and every format passed here does.
void numbered(std::vector<TagDefinition>& out, const char* format, int count) {
  for (int i = 1; i <= count; ++i) {
    std::string name = format;
    name.replace(name.find("%d"), 2, std::to_string(i));
    out.push_back({name, TagKind::Real, false});
  }
}

}  // namespace

// Both -1 and 15 give nullptr; only 0..14 reach the table.
const ChannelType* channelType(int type) {
  if (type < 0 || type >= kTypeCount) return nullptr;
  return &kTypes[static_cast<std::size_t>(type)];
}

std::span<const ChannelType> channelTypes() {
  return kTypes;
}

// speedTexts, dividerTexts and speedBaud all key on this range of types.
bool hasSecondRequest(int type) {
  return type >= 12 && type <= 14;
}

// A {n} entry takes TagDefinition's defaults, a read-only Real tag. Only set B has writable tags:
// its two Boolean relays and four set points. The sizes are A 4, B 7, C 16, D 8, E 12, F 12 and G
// 24.
std::vector<TagDefinition> tagDefinitions(TagSet set) {
  std::vector<TagDefinition> out;
  switch (set) {
    case TagSet::None:
      break;
    case TagSet::A:
      for (const char* n : {"Tsux", "Tvlag", "Tprod", "Vlag"}) out.push_back({n});
      break;
    case TagSet::B:
      out.push_back({"Temperature"});
      out.push_back({"Rele1", TagKind::Boolean, true});
      out.push_back({"Rele2", TagKind::Boolean, true});
      for (const char* n : {"U1", "U2", "Delta1", "Delta2"})
        out.push_back({n, TagKind::Real, true});
      break;
    case TagSet::C:
      numbered(out, "Temperature%d", 8);
      numbered(out, "Ust%d", 8);
      break;
    case TagSet::D:
      for (const char* n : {"Tauro", "Tobr", "Tprjam", "Tgvs", "MustObr", "MustPrjam", "MustGvs"})
        out.push_back({n});
      out.push_back({"WorkOnFwd", TagKind::Boolean, false});
      break;
    case TagSet::E:
      numbered(out, "Temperature%d", 8);
      for (const char* n : {"RShift_TobrMax", "TavarMin", "TustAero", "TobrWaterLow"})
        out.push_back({n});
      break;
    case TagSet::F:
      numbered(out, "Temperature%d", 4);
      numbered(out, "Ust%d_Low", 4);
      numbered(out, "Ust%d_High", 4);
      break;
    case TagSet::G:
      numbered(out, "Temperature%d", 8);
      numbered(out, "Ust%d", 8);
      numbered(out, "Delta%d", 8);
      break;
  }
  return out;
}

// Port 1, type 1, channel 2 and tag Vlag give "Com1/DV123(ch=2)/Vlag". The numbers are written in
// as given, with no range check.
std::string itemId(int port, const ChannelType& type, int channel, std::string_view tagName) {
  std::string id =
      "Com" + std::to_string(port) + "/" + type.pathName + "(ch=" + std::to_string(channel) + ")/";
  id += tagName;
  return id;
}

// Doubling from 300 to 38400 gives eight entries for type 1, and from 1200 to 19200 five entries
// for types 12 to 14. Every other type gets an empty list.
std::vector<std::string> speedTexts(int type) {
  std::vector<std::string> out;
  if (type == 1) {
    for (unsigned baud = 300; baud <= 38400; baud *= 2)
      out.push_back(std::to_string(baud) + " бод");
  } else if (hasSecondRequest(type)) {
    for (unsigned baud = 1200; baud <= 19200; baud *= 2)
      out.push_back(std::to_string(baud) + " бод");
  }
  return out;
}

// Type 14 is tested first because it also passes hasSecondRequest. Its texts equal dividerScale
// for indices 0..3, which is why "10" appears twice.
std::vector<std::string> dividerTexts(int type) {
  if (type == 14) return {"10", "1", "10", "100"};
  if (hasSecondRequest(type)) return {"1", "10", "100", "1000"};
  return {};
}

// Each step of the shift doubles the rate, so index 7 gives 38400 and index 4 of the second list
// gives 19200. The bounds match the lengths of the speedTexts lists.
std::optional<unsigned> speedBaud(int type, int speedIndex) {
  if (type == 1 && speedIndex >= 0 && speedIndex <= 7) return 300u << speedIndex;
  if (hasSecondRequest(type) && speedIndex >= 0 && speedIndex <= 4) return 1200u << speedIndex;
  return std::nullopt;
}

}  // namespace kelm::rs232
