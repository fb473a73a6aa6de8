/*
 * Pins the frame builder to known frames, and checks the G..V nibble coding, the 11-bit address
 * split, the range limits, the name hashes and the checksum register.
 */
#include <gtest/gtest.h>

#include <vector>

#include "rs485opc/bus/frame.h"

namespace kelm::rs485 {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct FrameCase {
  const char* mnemonic;
  bool address11;
  int address;
  bool request;
  Bytes data;
  Bytes frame;
};

// Each expected frame is address, flags, two hash bytes, data and two checksum bytes. The 11-bit
// row puts 1000 >> 3 = 0x7D in byte 0 and nothing in the top bits of the flags, since 1000 is a
// multiple of 8.
const FrameCase kFrames[] = {
    {"rEAd", false, 16, true, {}, {0x10, 0x10, 0x87, 0x84, 0xF4, 0x17}},
    {"dEv", false, 16, true, {}, {0x10, 0x10, 0xD6, 0x81, 0x90, 0x68}},
    {"rEAd", true, 1000, true, {}, {0x7D, 0x10, 0x87, 0x84, 0xC4, 0xBC}},
    {"DCNT", false, 16, false, {0x00, 0x01}, {0x10, 0x02, 0xC1, 0x73, 0x00, 0x01, 0x80, 0x45}},
};

TEST(Frame, BuildsTheInstrumentsRequestFrames) {
  for (const auto& c : kFrames) {
    const auto bytes =
        buildFrameBytes(c.address11, c.address, c.request, nameHash(c.mnemonic), c.data);
    ASSERT_TRUE(bytes) << c.mnemonic;
    EXPECT_EQ(*bytes, c.frame) << c.mnemonic;
    const auto text = buildFrame(c.address11, c.address, c.request, c.mnemonic, c.data);
    ASSERT_TRUE(text);
    // Six header and checksum bytes make twelve characters, plus "#" and the carriage return.
    EXPECT_EQ(text->size(), 2 * c.data.size() + 14) << c.mnemonic;
    EXPECT_EQ(*text, encodeFrameCharacters(c.frame));
  }
}

TEST(Frame, CodesEveryNibbleAsGToV) {
  EXPECT_EQ(*buildFrame(false, 16, true, "rEAd", {}), "#HGHGONOKVKHN\r");
  const Bytes all = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(encodeFrameCharacters(all), "#GHIJKLMNOPQRSTUV\r");
}

TEST(Frame, ElevenBitAddressSpreadsOverAddressAndFlagsBytes) {
  // 2047: bits 10..3 in byte 0, bits 2..0 in the top of the flags byte.
  const auto bytes = buildFrameBytes(true, 2047, false, 0x1234, {});
  ASSERT_TRUE(bytes);
  EXPECT_EQ((*bytes)[0], 0xFF);
  EXPECT_EQ((*bytes)[1], 0xE0);
  // 1001 >> 3 is 0x7D; the remaining 1 goes to bits 7..5 as 0x20, joined by the request bit 0x10.
  const auto one = buildFrameBytes(true, 1001, true, 0x1234, {});
  EXPECT_EQ((*one)[0], 0x7D);
  EXPECT_EQ((*one)[1], 0x30);
}

TEST(Frame, RefusesWhatTheFrameCannotCarry) {
  const Bytes sixteen(16, 0);
  // 256, -1 and 2048 lie outside their modes' ranges, and sixteen data bytes overflow the 4-bit
  // count; 255 with fifteen bytes is the largest frame still accepted.
  EXPECT_FALSE(buildFrameBytes(false, 256, true, 0, {}));
  EXPECT_FALSE(buildFrameBytes(false, -1, true, 0, {}));
  EXPECT_FALSE(buildFrameBytes(true, 2048, true, 0, {}));
  EXPECT_FALSE(buildFrameBytes(false, 1, false, 0, sixteen));
  EXPECT_TRUE(buildFrameBytes(false, 255, false, 0, Bytes(15, 0)));
}

struct HashCase {
  const char* mnemonic;
  std::uint16_t hash;
};

const HashCase kHashes[] = {
    {"n.Err", 0x0233}, {"N.err", 0x0233}, {"A", 0xC36F},    {"A   ", 0xC36F},
    {"dEv", 0xD681},   {"dEv ", 0xD681},  {"rEAd", 0x8784}, {"DCNT", 0xC173},
};

TEST(NameHash, MatchesTheInstrumentsHashes) {
  for (const auto& c : kHashes) EXPECT_EQ(nameHash(c.mnemonic), c.hash) << c.mnemonic;
}

TEST(NameHash, DotsMarkThePrecedingCharacterAndAreNotCounted) {
  EXPECT_NE(nameHash("in.t"), nameHash("int"));
  // A dot adds to the previous character's code, while a blank takes a slot of its own, so the two
  // hashes differ.
  EXPECT_NE(nameHash("in.t"), nameHash("in t"));
  EXPECT_EQ(nameHash("in.t"), nameHash("IN.T"));
  EXPECT_EQ(nameHash(".in.t"), nameHash("in.t"));  // a leading dot marks nothing
  // Unknown characters code as "0"; extra characters past four are ignored.
  EXPECT_EQ(nameHash("a*"), nameHash("a0"));
  EXPECT_EQ(nameHash("abcdXYZ"), nameHash("abcd"));
  EXPECT_TRUE(isValidMnemonic("m.s.t.r."));
  EXPECT_TRUE(isValidMnemonic("C.SP.o"));
  EXPECT_FALSE(isValidMnemonic("abcde"));
}

TEST(Checksum, CoversAllBytesBeforeIt) {
  const Bytes bytes = {0x10, 0x10, 0x87, 0x84};
  // The result matches the last two bytes of the first expected "rEAd" frame.
  EXPECT_EQ(frameChecksum(bytes), 0xF417);
  EXPECT_EQ(frameChecksum({}), 0);
  // A frame followed by its own checksum leaves the register at 0.
  const Bytes whole = {0x10, 0x02, 0xC1, 0x73, 0x00, 0x01, 0x80, 0x45};
  EXPECT_EQ(frameChecksum(whole), 0);
}

}  // namespace
}  // namespace kelm::rs485
