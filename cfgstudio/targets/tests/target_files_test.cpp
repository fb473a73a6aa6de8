// Versions, "hardware.cfg", "plc.tnf", "PLCInfo" answers and the id match.
#include "cfgstudio/targets/target_files.h"

#include <gtest/gtest.h>

#include "cfgstudio/targets/target_id.h"
#include "cfgstudio/testdata/prg_builder.h"

namespace kelm::cfgstudio::targets {
namespace {

TEST(TargetFiles, VersionsCompareAsNumbers) {
  EXPECT_EQ(parseVersion("2.1.0"), (TargetVersion{2, 1, 0}));
  // Hyphens separate like dots, and only the first three numbers count.
  EXPECT_EQ(parseVersion("3-4-5-6"), (TargetVersion{3, 4, 5}));
  EXPECT_EQ(parseVersion("7"), (TargetVersion{7, 0, 0}));
  EXPECT_EQ(parseVersion(""), (TargetVersion{0, 0, 0}));
  EXPECT_LT(parseVersion("2.1.0"), parseVersion("2.10.0"));
  // "2.10" reads as 2.10.0, above 2.9.9 because each part compares as a number.
  EXPECT_LT(parseVersion("2.9.9"), parseVersion("2.10"));
}

TEST(TargetFiles, HardwareCfgAcceptsItsVersionAndRecommendedOnes) {
  // The spaces around the version and the recommended items are trimmed away.
  const std::string cfg = "Version 3.0.1 \r\nRecommended for versions: 2.0.5 ,2.1.0, 2.1.1\r\n";
  struct Case {
    std::string cfg;
    const char* requested;
    std::optional<TargetVersion> accepted;
  } const cases[] = {
      {cfg, "3.0.1", TargetVersion{3, 0, 1}},
      {cfg, "2.1.0", TargetVersion{3, 0, 1}},  // the middle one of three
      {cfg, "2.1", std::nullopt},
      {cfg, "", std::nullopt},
      {"Version\r\nRecommended for versions: 2.1.0\r\n", "2.1.0", std::nullopt},
      {"Version   \nRecommended for versions: \n", "", std::nullopt},
      {"", "2.1.0", std::nullopt},
      {"Version 1.2\nRecommended for versions: 9\n", "9", TargetVersion{1, 2, 0}},
  };
  // The fifth case has a matching recommended item, yet its empty "Version" line rejects it. The
  // last case shows that bare "\n" line ends also work and that a two-part version gets build 0.
  for (const Case& c : cases) EXPECT_EQ(acceptedVersion(c.cfg, c.requested), c.accepted) << c.cfg;
}

TEST(TargetFiles, TargetIdFromTnf) {
  // The trailing space and "\r" are trimmed, and the Target2 line is ignored.
  EXPECT_EQ(targetIdFromTnf("[T]\r\nTarget1=CTR, 1234 \r\nTarget2=x, 5\r\n"), 1234u);
  EXPECT_EQ(targetIdFromTnf("Name=x\nTarget2=x, 5\n"), std::nullopt);
  // The Target1 line has no comma, so there is no id.
  EXPECT_EQ(targetIdFromTnf("Target1=x\n"), std::nullopt);
  // Does not fit in 32 bits.
  EXPECT_EQ(targetIdFromTnf("Target1=x, 99999999999\n"), std::nullopt);
}

TEST(TargetFiles, ControllerIdentityFromPlcInfo) {
  struct Case {
    const char* answer;
    const char* model;
    const char* version;
  } const cases[] = {
      {"KELM\r\nMODEL CTR 740\r\nNeed Target version 2.1.0\r\n", "КТР710", "2.1.0"},
      {"MODEL CTR 730 Need Target version   3.0 \r", "КТР730", "3.0"},
      {"MODEL CTR 710 MODEL CTR 720\r\n", "КТР720", ""},
      {"MODEL CTR 720\r\nNeed Target version 2.1.0", "КТР720", ""},  // no carriage return
      {"MODEL XYZ\r\n", "", ""},
  };
  for (const Case& c : cases) {
    const ControllerIdentity id = identityFromPlcInfo(c.answer);
    EXPECT_EQ(id.model, c.model) << c.answer;
    EXPECT_EQ(id.requestedVersion, c.version) << c.answer;
  }
}

TEST(TargetId, EveryTypeCodeHasOneFittingId) {
  for (std::uint32_t code : {0u, 1u, 0x4B454C4Du, 0xFFFFFFFFu, 0x12345678u}) {
    const std::uint32_t id = targetIdForTypeCode(code);
    EXPECT_TRUE(targetIdFits(id, code)) << code;
    // The mix is one to one, so a neighbouring id can never give the same type code.
    EXPECT_FALSE(targetIdFits(id + 1, code)) << code;
  }
  // Ties kFixtureTypeCode to the id written in the fixture target's "plc.tnf".
  EXPECT_EQ(targetIdForTypeCode(testdata::kFixtureTypeCode), 1402378263u);
}

}  // namespace
}  // namespace kelm::cfgstudio::targets
