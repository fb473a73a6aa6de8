/*
 * Tests ListenCache, which keeps the latest heard frame per parameter and bus address, and per
 * index for indexed parameters. heard builds a BusFrame the way the listener would: the mnemonic's
 * nameHash, the address passed through listenAddressKey, and the data bytes with their count. The
 * tests check that later stores overwrite earlier ones, that 8-bit and 11-bit addresses share
 * keys, that each index gets its own entry, and what index lookups need. An index of -1 asks for
 * no index.
 */
#include <gtest/gtest.h>

#include <vector>

#include "rs485opc/bus/frame.h"
#include "rs485opc/bus/listen_cache.h"

namespace kelm::rs485 {
namespace {

using Bytes = std::vector<std::uint8_t>;

BusFrame heard(const char* mnemonic, int address, bool address11, const Bytes& data) {
  BusFrame f;
  f.hash = nameHash(mnemonic);
  f.address = listenAddressKey(address, address11);
  // count is the byte count narrowed to uint8, and the bytes are copied into the frame's data
  // array.
  f.count = static_cast<std::uint8_t>(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) f.data[i] = data[i];
  return f;
}

TEST(ListenCache, KeepsOneEntryPerParameterAndAddress) {
  ListenCache cache;
  cache.store(heard("rEAd", 16, false, {0x01}), FileTime{1});
  cache.store(heard("rEAd", 16, false, {0x02}), FileTime{2});
  cache.store(heard("rEAd", 17, false, {0x03}), FileTime{3});
  cache.store(heard("dEv", 16, false, {0x04}), FileTime{4});
  // The two rEAd frames at address 16 collapse into one entry, so four stores leave three entries,
  // and the later data and time win.
  EXPECT_EQ(cache.size(), 3u);

  const auto a = cache.lookup("rEAd", 16, false, -1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->data, Bytes{0x02});
  EXPECT_EQ(a->time, FileTime{2});
  EXPECT_EQ(cache.lookup("rEAd", 17, false, -1)->data, Bytes{0x03});
  EXPECT_FALSE(cache.lookup("rEAd", 18, false, -1));
  EXPECT_FALSE(cache.lookup("SP  ", 16, false, -1));
}

TEST(ListenCache, EightBitAddressesAreKeyedTimesEight) {
  ListenCache cache;
  cache.store(heard("rEAd", 128, true, {0x09}), FileTime{1});
  // 8-bit address 16 and 11-bit address 128 are the same on the line.
  EXPECT_TRUE(cache.lookup("rEAd", 16, false, -1));
  EXPECT_TRUE(cache.lookup("rEAd", 128, true, -1));
  // Read as an 11-bit address, 16 keys to 16 rather than 128, so this lookup misses.
  EXPECT_FALSE(cache.lookup("rEAd", 16, true, -1));
}

TEST(ListenCache, KeepsAnEntryPerIndex) {
  ListenCache cache;
  // Value byte, then index bytes 0, k.
  cache.store(heard("SP  ", 5, false, {0x11, 0x00, 0x01}), FileTime{1});
  cache.store(heard("SP  ", 5, false, {0x22, 0x00, 0x02}), FileTime{2});
  cache.store(heard("SP  ", 5, false, {0x33, 0x00, 0x01}), FileTime{3});
  // Index 1 is stored twice and index 2 once, so two entries remain, and index 1 holds the time-3
  // bytes.
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.lookup("SP  ", 5, false, 1)->data, (Bytes{0x33, 0x00, 0x01}));
  EXPECT_EQ(cache.lookup("SP  ", 5, false, 2)->data, (Bytes{0x22, 0x00, 0x02}));
  EXPECT_FALSE(cache.lookup("SP  ", 5, false, 3));

  // Six data bytes are no longer taken for a value with index: the first
  // entry takes them.
  cache.store(heard("SP  ", 5, false, {0x41, 0x20, 0x00, 0x00, 0x00, 0x02}), FileTime{4});
  // The six-byte frame adds no entry. Entry 0 now carries time 4, and the index-2 lookup returns
  // that frame.
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.lookup("SP  ", 5, false, 2)->time, FileTime{4});
  EXPECT_EQ(cache.entry(0).timeStamp(), FileTime{4});
}

TEST(ListenCache, LookupWithIndexNeedsIndexBytes) {
  ListenCache cache;
  cache.store(heard("Pv  ", 5, false, {0x01, 0x02}), FileTime{1});
  // Two bytes hold no index pair, so asking for index 2 finds nothing, while the unindexed lookup
  // finds the frame.
  EXPECT_FALSE(cache.lookup("Pv  ", 5, false, 2));
  EXPECT_TRUE(cache.lookup("Pv  ", 5, false, -1));
}

}  // namespace
}  // namespace kelm::rs485
