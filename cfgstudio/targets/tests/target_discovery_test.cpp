// Choosing among local and registry targets.
#include "cfgstudio/targets/target_discovery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "cfgstudio/targets/target_id.h"
#include "platform/registry/registry.h"

namespace kelm::cfgstudio::targets {
namespace {

namespace fs = std::filesystem;
constexpr std::uint32_t kTypeCode = 0x01020304;

class TargetDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    // KELM_TEST_TMP, or /tmp when it is unset. Each test gets a folder named after itself, emptied
    // first, so files from earlier runs do not take part.
    const char* tmp = std::getenv("KELM_TEST_TMP");
    work_ = fs::path(tmp != nullptr ? tmp : "/tmp") /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(work_);
    registry::RegKey root;
    ASSERT_EQ(root.open(registry::Hive::LocalMachine, "SOFTWARE", registry::Access::Full,
                        registry::OpenMode::Create),
              registry::Status::Success);
    // Deletes the tree that holds the target registry key, so entries registered by an earlier
    // test are gone before this one starts.
    root.deleteTree("AutomationAlliance");
    controller_.typeCode = kTypeCode;
    controller_.model = "КТР710";
    // Equals the default recommended version written by target(), so a target built with defaults
    // accepts this controller.
    controller_.requestedVersion = "2.1.0";
  }

  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // A target folder with its id and version.
  fs::path target(const fs::path& folder, std::uint32_t id, const std::string& version,
                  const std::string& recommended = "2.1.0") {
    // The id follows the first comma of the "Target1" line, which is where targetIdFromTnf reads
    // it.
    write(folder / "plc.tnf", "[Target]\r\nTarget1=x, " + std::to_string(id) + "\r\n");
    write(folder / "IOModules" / "hardware.cfg",
          "Version " + version + "\r\nRecommended for versions: " + recommended + "\r\n");
    return folder;
  }

  void registerTarget(const std::string& name, const fs::path& folder, std::uint32_t id) {
    registry::RegKey key;
    ASSERT_EQ(key.open(registry::Hive::LocalMachine, std::string(kTargetRegistryKey) + "\\" + name,
                       registry::Access::Full, registry::OpenMode::Create),
              registry::Status::Success);
    // The registry entry points at the folder's "plc.tnf", and the test expects the folder itself
    // to be chosen.
    key.writeString("Location", (folder / "plc.tnf").string());
    key.writeDword("Id", id);
  }

  fs::path local(const std::string& a, const std::string& b) {
    return work_ / "Targets" / "КТР710" / a / b;
  }

  fs::path work_;
  ControllerIdentity controller_;
  // The one id that fits kTypeCode. Because the id mix is one to one, fits_ + 1 never fits.
  const std::uint32_t fits_ = targetIdForTypeCode(kTypeCode);
};

TEST_F(TargetDiscovery, NewerLocalTargetWinsWithNumbersComparedAsNumbers) {
  // Skipped for its id even though its version is the highest. A1 is settled by B2 at 2.1.0.
  target(local("A1", "B1"), fits_ + 1, "9.9.9");  // id does not fit
  target(local("A1", "B2"), fits_, "2.1.0");
  // An A folder whose "plc.tnf" has no Target1 line adds a note and does not decide A2, so A2/B1
  // is still examined.
  write(local("A2", "B0") / "plc.tnf", "no target line\r\n");
  target(local("A2", "B1"), fits_, "2.10.0");
  const TargetChoice choice = chooseTarget(work_, controller_);
  ASSERT_TRUE(choice.chosen.has_value());
  EXPECT_EQ(*choice.chosen, local("A2", "B1"));
  // 2.10.0 beats 2.1.0 because the parts compare as numbers.
  EXPECT_EQ(choice.local->version, (TargetVersion{2, 10, 0}));
  EXPECT_FALSE(choice.notes.empty());
}

TEST_F(TargetDiscovery, OnlyTheFirstFittingFolderOfEachGroupCounts) {
  // B1 fits by id but accepts neither 1.0.0 nor "0.0" as 2.1.0. As the first fitting folder, it
  // decides A1, so B2 is never tried.
  target(local("A1", "B1"), fits_, "1.0.0", "0.0");  // fits, not accepted
  target(local("A1", "B2"), fits_, "2.1.0");
  EXPECT_FALSE(chooseTarget(work_, controller_).chosen.has_value());
}

TEST_F(TargetDiscovery, RegistryWinsOnEqualVersionAndLosesToANewerLocal) {
  target(local("A1", "B1"), fits_, "2.1.0");
  const fs::path registered = target(work_ / "elsewhere" / "t1", fits_, "2.1.0");
  registerTarget("PLC_one", registered, fits_);
  TargetChoice choice = chooseTarget(work_, controller_);
  ASSERT_TRUE(choice.chosen.has_value());
  // The registry target wins the tie. Its folder is expected with a trailing separator.
  EXPECT_EQ(fs::path(*choice.chosen), fs::path(registered.string() + "/"));

  // Overwrites the same local target with a newer version, which now beats the registry's 2.1.0.
  target(local("A1", "B1"), fits_, "2.1.1");
  choice = chooseTarget(work_, controller_);
  ASSERT_TRUE(choice.chosen.has_value());
  EXPECT_EQ(*choice.chosen, local("A1", "B1"));
}

TEST_F(TargetDiscovery, RegistryTakesTheFirstFittingPlcKeyOnly) {
  const fs::path rejecting = target(work_ / "r" / "a", fits_, "1.0", "1.0");
  const fs::path accepting = target(work_ / "r" / "b", fits_, "2.1.0");
  registerTarget("OTHER", accepting, fits_);  // not a PLC key
  registerTarget("PLC_a", rejecting, fits_);  // first fitting: does not accept
  registerTarget("PLC_b", accepting, fits_);  // never examined
  std::vector<std::string> notes;
  EXPECT_FALSE(findRegistryCandidate(controller_, notes).has_value());
  // The folders under "r" are not below "Targets", so there is no local candidate either.
  EXPECT_FALSE(chooseTarget(work_, controller_).chosen.has_value());
}

TEST_F(TargetDiscovery, NothingFitsWithoutTargets) {
  EXPECT_FALSE(chooseTarget(work_, controller_).chosen.has_value());
}

}  // namespace
}  // namespace kelm::cfgstudio::targets
