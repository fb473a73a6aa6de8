// Loading a target folder from disk.
#include "cfgstudio/description/catalogue_loader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace kelm::cfgstudio::description {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder under KELM_TEST_TMP, or under the system temporary folder, emptied
// first so that an earlier run leaves nothing behind.
fs::path sandbox(const char* name) {
  const char* tmp = std::getenv("KELM_TEST_TMP");
  fs::path dir = fs::path(tmp != nullptr ? tmp : fs::temp_directory_path().string()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  // Binary mode keeps the CR LF line ends byte for byte.
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(CatalogueLoader, ReadsEveryFileOfTheFolderInNameOrder) {
  const fs::path target = sandbox("loader_order");
  // b.txt is written before a.cfg and has another extension, yet it comes second: files are taken
  // in name order.
  write(target / "IOModules" / "b.txt", "[Module.B]\r\nId=2\r\n");
  write(target / "IOModules" / "a.cfg", "[Module.A]\r\nId=1\r\n");
  // hardware.cfg is read like the rest and adds nothing.
  write(target / "IOModules" / "hardware.cfg",
        "Version 2.1.0\r\nRecommended for versions: 2.1.0, 2.1.1\r\n");
  // A subfolder inside IOModules does not stop the load.
  fs::create_directories(target / "IOModules" / "sub");
  ModuleCatalogue catalogue;
  ASSERT_EQ(loadCatalogue(target, catalogue, {}), LoadResult::Loaded);
  ASSERT_EQ(catalogue.modules.size(), 2u);
  EXPECT_EQ(catalogue.modules[0].sectionName, "A");
  EXPECT_EQ(catalogue.modules[1].sectionName, "B");
}

TEST(CatalogueLoader, FolderNamesMatchWithoutCase) {
  const fs::path target = sandbox("loader_case");
  // The folder is found even though its name is in capitals, and its module gets index 0.
  write(target / "IOMODULES" / "x.cfg", "[Module.X]\nId=3\n");
  ModuleCatalogue catalogue;
  ASSERT_EQ(loadCatalogue(target, catalogue, {}), LoadResult::Loaded);
  EXPECT_EQ(catalogue.findModule(3), 0);
}

TEST(CatalogueLoader, MissingFolderLoadsNothing) {
  ModuleCatalogue catalogue;
  // The target itself does not exist, and that still counts as Loaded with nothing read.
  EXPECT_EQ(loadCatalogue(sandbox("loader_none") / "absent", catalogue, {}), LoadResult::Loaded);
  EXPECT_TRUE(catalogue.modules.empty());
}

}  // namespace
}  // namespace kelm::cfgstudio::description
