// "DEFAULT.PRG" read and written back; "DEFAULT.CHK".
#include "cfgstudio/model/config_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "cfgstudio/model/config_store.h"
#include "cfgstudio/testdata/prg_builder.h"

namespace kelm::cfgstudio::model {
namespace {

namespace td = testdata;

// On failure it records the error and returns an empty file, so the test goes on to report its own
// checks.
ConfigFile readOk(const std::string& bytes) {
  ReadResult r = readConfigFile(bytes);
  EXPECT_TRUE(r.file.has_value());
  return r.file ? std::move(*r.file) : ConfigFile{};
}

TEST(ConfigFile, UneditedFileIsWrittenBackByteForByteButTheSizeField) {
  const td::PrgRecord root = td::fixtureConfiguration();
  // A deliberately wrong size field; writing replaces it, so reading the stale and the fresh file
  // both write back the fresh one.
  const std::string stale = td::buildPrg(td::fixturePrefix(), root, td::fixtureTail(), 0xDEADBEEF);
  const std::string fresh =
      td::buildPrg(td::fixturePrefix(), root, td::fixtureTail(), td::expectedSize(root) + 2);
  EXPECT_EQ(writeConfigFile(readOk(stale)), fresh);
  EXPECT_EQ(writeConfigFile(readOk(fresh)), fresh);
}

// The fixture is a root with two children, the first of which has one child. The fourth record's
// parameter 1009 does not mark it enabled.
TEST(ConfigFile, RecordsInPreOrderWithTheirMarks) {
  const ConfigFile file = readOk(td::fixturePrg());
  ASSERT_EQ(file.records.size(), 4u);
  const std::uint32_t types[] = {100, 200, 210, 300};
  const int parents[] = {-1, 0, 1, 0};
  const bool enabled[] = {true, true, true, false};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(file.records[i].typeId(), types[i]) << i;
    EXPECT_EQ(file.records[i].parent, parents[i]) << i;
    EXPECT_EQ(file.records[i].enabled, enabled[i]) << i;
  }
  // Parameter 1009 is the first parameter of record 1; the root has none.
  EXPECT_EQ(file.records[1].enableParameter, 0);
  EXPECT_EQ(file.records[0].enableParameter, -1);
  EXPECT_EQ(file.records[1].channels.size(), 4u);
  EXPECT_EQ(std::string(file.prefix.begin(), file.prefix.end()), td::fixturePrefix());
  EXPECT_EQ(std::string(file.tail.begin(), file.tail.end()), td::fixtureTail());
}

TEST(ConfigFile, GrownTextValueMovesTheTailAndGrowsTheSize) {
  ConfigFile file = readOk(td::fixturePrg());
  ConfigParameter& station = file.records[0].parameters[1];
  ASSERT_EQ(station.value.size(), 6u);  // "PLC-1" and its zero byte
  const std::string longer = "PLC-12345";
  station.value.assign(longer.begin(), longer.end());
  station.value.push_back(0);

  td::PrgRecord expected = td::fixtureConfiguration();
  // Going from five characters plus the zero byte to nine plus the zero byte adds 4 bytes. That
  // raises the size by 4 and shifts the tail by the same amount.
  expected.parameters[1].value = td::textValue(longer);
  const std::uint32_t size = td::expectedSize(expected) + 2;
  EXPECT_EQ(size, td::expectedSize(td::fixtureConfiguration()) + 2 + 4);
  EXPECT_EQ(writeConfigFile(file),
            td::buildPrg(td::fixturePrefix(), expected, td::fixtureTail(), size));
}

TEST(ConfigFile, SizeCountsFiftyOnePerRecordAndSeventeenPerChannel) {
  ConfigRecord record;
  record.channels.resize(2);
  record.parameters.resize(1);
  record.parameters[0].value.assign(4, 0);
  record.extra.assign(100, 1);  // not counted
  // The size is 2 + 51 + 2 * 17 + (13 + 4) = 104; the 100 extra bytes add nothing.
  EXPECT_EQ(configurationSize({record}), 2u + 102u);
}

TEST(ConfigFile, CheckFileIsTheByteSum) {
  // 0xFF + 0x01 = 0x100, written little-endian as 00 01 00 00.
  EXPECT_EQ(checkFileFor(std::string("\xFF\x01", 2)), std::string("\x00\x01\x00\x00", 4));
  EXPECT_EQ(checkFileFor(""), std::string(4, '\0'));
  EXPECT_EQ(byteSum("\x80\x80\x80"), 0x180u);
}

TEST(ConfigFile, SignatureSearchStepsOverFalseStarts) {
  struct Case {
    std::string bytes;
    std::optional<std::size_t> at;
  } const cases[] = {
      {"CommConf", 0},
      {"CCommConf", 1},
      {"CommCoCommConf", 6},
      {"CommConCommConf", 7},
      {"xCommConX", std::nullopt},
      {"Comm", std::nullopt},
      {td::fixturePrefix() + "CommConf", td::fixturePrefix().size()},
  };
  for (const Case& c : cases) EXPECT_EQ(findSignature(c.bytes), c.at) << c.bytes;
}

TEST(ConfigFile, EveryCutInsideTheBlockIsRefusedAsTruncated) {
  const std::string whole = td::buildPrg("", td::fixtureConfiguration(), "", 0);
  // Cuts start at 8 so the signature is always present, making Truncated the expected error rather
  // than NoSignature.
  for (std::size_t cut = 8; cut < whole.size(); ++cut) {
    const ReadResult r = readConfigFile(whole.substr(0, cut));
    ASSERT_FALSE(r.file.has_value()) << cut;
    EXPECT_EQ(r.error, ReadError::Truncated) << cut;
  }
  EXPECT_TRUE(readConfigFile(whole).file.has_value());
}

TEST(ConfigFile, ValueLengthBeyondTheFileIsRefused) {
  td::PrgRecord root;
  root.parameters = {{1, 8, "abc"}};
  std::string bytes = td::buildPrg("", root, "", 0);
  // The length field sits after the 18-byte header, the 39 fixed bytes, the 2-byte count, and the
  // id, reserved, read-only and type fields (4 + 2 + 1 + 2 = 9), at offset 68.
  const std::size_t lengthField = 18 + 39 + 2 + 9;
  // The new length asks for far more bytes than remain, which exercises the wrap-free size check.
  bytes.replace(lengthField, 4, td::le(0xFFFFFFF0u, 4));
  const ReadResult r = readConfigFile(bytes);
  EXPECT_FALSE(r.file.has_value());
  EXPECT_EQ(r.error, ReadError::Truncated);
}

TEST(ConfigFile, NoSignatureIsRefused) {
  const ReadResult r = readConfigFile("no configuration here");
  EXPECT_FALSE(r.file.has_value());
  EXPECT_EQ(r.error, ReadError::NoSignature);
}

TEST(ConfigStore, SaveWritesBothFilesAndFailsWithoutHarm) {
  const char* tmp = std::getenv("KELM_TEST_TMP");
  const std::filesystem::path dir =
      std::filesystem::path(tmp != nullptr ? tmp : "/tmp") / "config_store";
  // Clearing the folder first keeps files from an earlier run from passing the checks.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path prg = dir / "DEFAULT.PRG";
  const ConfigFile file = readOk(td::fixturePrg());
  ASSERT_TRUE(saveConfiguration(file, prg));
  EXPECT_EQ(readWholeFile(prg), td::fixturePrg());
  EXPECT_EQ(readWholeFile(dir / "DEFAULT.CHK"), checkFileFor(td::fixturePrg()));
  // A missing folder keeps the temporary file from opening, so saving fails without creating
  // anything.
  EXPECT_FALSE(saveConfiguration(file, dir / "absent" / "DEFAULT.PRG"));
}

}  // namespace
}  // namespace kelm::cfgstudio::model
