// "local_addres.dat": reading the MAC and IP words and writing the file.
#include "fwupdate/link/address_file.h"

#include <gtest/gtest.h>

namespace kelm::fwupdate {
namespace {

// One table row: the input text and the expected MAC and IP results, with nullopt where the reader
// gives nothing.
struct ReadCase {
  const char* name;
  const char* text;
  std::optional<MacOctets> mac;
  std::optional<IpOctets> ip;
};

class AddressFileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(AddressFileRead, WordsGiveTheOctets) {
  const ReadCase& c = GetParam();
  EXPECT_EQ(parseMacWord(c.text), c.mac);
  EXPECT_EQ(parseIpWord(c.text), c.ip);
}

const MacOctets kMac{"00", "11", "22", "33", "44", "55"};

INSTANTIATE_TEST_SUITE_P(
    Table, AddressFileRead,
    ::testing::Values(
        ReadCase{"Written", "EMAC=00:11:22:33:44:55\r\nIP=C0:A8:00:01\r\n", kMac,
                 IpOctets{192, 168, 0, 1}},
        // The IP word is one number: a one-digit octet shifts the others.
        ReadCase{"LowerCaseAndOneLine", "EMAC=0a:1B:22:33:44:55 IP=c0:a8:0:1",
                 MacOctets{"0a", "1B", "22", "33", "44", "55"}, IpOctets{0, 192, 168, 1}},
        ReadCase{"ShortFirstWord", "EMAC=0:11:22:33:44:55\r\nIP=C0:A8:00:01\r\n", std::nullopt,
                 IpOctets{192, 168, 0, 1}},
        ReadCase{"LongFirstWord", "EMAC=000:11:22:33:44:55\r\nIP=0A:00:00:01\r\n", std::nullopt,
                 IpOctets{10, 0, 0, 1}},
        ReadCase{"NotHexInMac", "EMAC=00:11:22:33:44:5Z\r\nIP=C0:A8:00:01\r\n", std::nullopt,
                 IpOctets{192, 168, 0, 1}},
        ReadCase{"NotHexInIpGivesZero", "EMAC=00:11:22:33:44:55\r\nIP=C0:A8:00:0G\r\n", kMac,
                 IpOctets{0, 0, 0, 0}},
        ReadCase{"TooManyIpDigitsGivesZero", "EMAC=00:11:22:33:44:55\r\nIP=C0:A8:00:01:02\r\n",
                 kMac, IpOctets{0, 0, 0, 0}},
        ReadCase{"NoSecondWord", "EMAC=00:11:22:33:44:55\r\n", kMac, std::nullopt},
        ReadCase{"Empty", "", std::nullopt, std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

// Single-digit MAC octets gain a leading 0 and keep their letter case, while IP octets come out as
// upper-case hex.
TEST(AddressFileWrite, OctetsPaddedAndUpperCaseHex) {
  const MacOctets typed{"0", "1a", "B", "33", "44", "f"};
  const std::string text = formatAddressFile(typed, IpOctets{192, 168, 0, 1});
  EXPECT_EQ(text, "EMAC=00:1a:0B:33:44:0f\r\nIP=C0:A8:00:01\r\n");
  // What was written reads back the same.
  EXPECT_EQ(parseMacWord(text), (MacOctets{"00", "1a", "0B", "33", "44", "0f"}));
  EXPECT_EQ(parseIpWord(text), (IpOctets{192, 168, 0, 1}));
  // The MAC line is exactly the 22 characters parseMacWord demands.
  EXPECT_EQ(text.find("\r\n"), 22u);
}

}  // namespace
}  // namespace kelm::fwupdate
