/*
 * Tests the engineer-mode settings and the switch-on check. The first test clears the stored
 * settings, takes the built-in word and password, then writes the system key for each case and
 * counts how often the password prompt is called. The second test stores a new word and password
 * through write_engineer_settings and checks that the plain password appears in no stored value.
 */
#include "mbopc/app/engineer_mode.h"

#include <gtest/gtest.h>

#include "platform/registry/registry.h"

namespace kelm::mbopc {
namespace {

void write_system(const char* word, const char* password) {
  registry::RegKey key;
  ASSERT_EQ(key.open(registry::Hive::CurrentUser, kEngineerKey, registry::Access::Full,
                     registry::OpenMode::Create),
            registry::Status::Success);
  // Both values are deleted first, so a null argument leaves that value absent instead of kept
  // from the previous case.
  key.deleteValue("EngineerMode");
  key.deleteValue("EngineerModePassword");
  if (word) key.writeString("EngineerMode", word);
  if (password) key.writeString("EngineerModePassword", password);
}

// Runs of the test share the sandbox registry: start from no settings.
void forget_settings() {
  registry::RegKey key;
  if (key.open(registry::Hive::CurrentUser, "Software\\Kelm\\mbopc", registry::Access::Full) ==
      registry::Status::Success) {
    key.deleteValue("EngineerModeWord");
    key.deleteValue("EngineerPasswordDigest");
  }
}

TEST(EngineerMode, TheSystemKeyAndThePassword) {
  // With the settings values gone, read_engineer_settings returns the built-in word and password
  // that the expectations below compare against.
  forget_settings();
  const engineer_settings defaults = read_engineer_settings();
  EXPECT_EQ(defaults.word, "tzrm-wyb-5839");
  EXPECT_TRUE(password_matches(defaults, "vkzq4817"));
  // The password comparison is case-sensitive: the same password in upper case fails.
  EXPECT_FALSE(password_matches(defaults, "VKZQ4817"));

  int asked = 0;
  std::optional<std::string> typed;
  const password_prompt ask = [&] {
    ++asked;
    return typed;
  };
  struct Case {
    const char* what;
    const char* word;
    const char* stored;
    std::optional<std::string> typed;
    bool on;
    int asked;
  };
  // The word must match the settings word exactly. A matching stored password switches on without
  // asking. The prompt is called once only when a stored password exists but differs, and then the
  // typed text decides. A missing stored password gives off without asking, even when the typed
  // text would match.
  const Case cases[] = {
      {"word and stored password", "tzrm-wyb-5839", "vkzq4817", std::nullopt, true, 0},
      {"no word", nullptr, "vkzq4817", std::nullopt, false, 0},
      {"another word", "tzrm-wyb-5830", "vkzq4817", std::nullopt, false, 0},
      {"no stored password", "tzrm-wyb-5839", nullptr, std::string("vkzq4817"), false, 0},
      {"typed password", "tzrm-wyb-5839", "old", std::string("vkzq4817"), true, 1},
      {"wrong typed password", "tzrm-wyb-5839", "old", std::string("vkzq481"), false, 1},
      {"cancelled", "tzrm-wyb-5839", "old", std::nullopt, false, 1},
  };
  for (const Case& c : cases) {
    write_system(c.word, c.stored);
    asked = 0;
    typed = c.typed;
    EXPECT_EQ(try_engineer_mode(defaults, ask), c.on) << c.what;
    EXPECT_EQ(asked, c.asked) << c.what;
  }
}

TEST(EngineerMode, WordAndPasswordAreSettings) {
  ASSERT_TRUE(write_engineer_settings("site-word", "s3cret"));
  const engineer_settings s = read_engineer_settings();
  EXPECT_EQ(s.word, "site-word");
  EXPECT_TRUE(password_matches(s, "s3cret"));
  EXPECT_FALSE(password_matches(s, "vkzq4817"));
  // The password itself is not stored.
  registry::RegKey key;
  ASSERT_EQ(key.open(registry::Hive::CurrentUser, "Software\\Kelm\\mbopc", registry::Access::Read),
            registry::Status::Success);
  for (const auto& v : key.values()) {
    // Non-string values read as empty through value_or, so only string values can fail this check.
    EXPECT_EQ(v.value.asString().value_or("").find("s3cret"), std::string::npos);
  }
  write_system("site-word", "s3cret");
  // The stored password matches, so the empty prompt is never needed.
  EXPECT_TRUE(try_engineer_mode(s, {}));
}

}  // namespace
}  // namespace kelm::mbopc
