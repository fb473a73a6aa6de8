#pragma once
// Every test gets a fresh, empty pair of hives in its own folder under the
// test program's sandbox, so cases never see each other's keys.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/registry/registry.h"

namespace kelm::registry {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("KELM_TEST_TMP");
    ASSERT_NE(base, nullptr) << "run through ctest";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::string(base) + "/" + info->test_suite_name() + "." + info->name();
    std::string cmd = "rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    setenv("KELM_REGISTRY_DIR", dir_.c_str(), 1);
    closeAllHives();
  }
  void TearDown() override {
    closeAllHives();
    chmod(dir_.c_str(), 0755);
  }

  RegKey create(std::string_view path, Hive hive = Hive::CurrentUser) {
    RegKey key;
    EXPECT_EQ(key.open(hive, path, Access::Full, OpenMode::Create), Status::Success) << path;
    return key;
  }

  // What SQLite itself says of the hive file.
  std::string integrity(Hive hive = Hive::CurrentUser) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(hiveFile(hive).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* q = nullptr;
      sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &q, nullptr);
      if (sqlite3_step(q) == SQLITE_ROW) {
        result = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
      }
      sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return result;
  }

  std::string dir_;
};

}  // namespace kelm::registry
