#pragma once
// Engineer mode: extra functions of the configuration window, opened when
// the "System" key holds the engineer-mode word in "EngineerMode" and the
// engineer password is given (stored in "EngineerModePassword", or typed
// into the password dialog). The word and the password are settings of the
// program; the password is kept only as a salted SHA-256 digest.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelm::mbopc {

inline constexpr const char* kEngineerKey = "SOFTWARE\\KELM\\DAV-OzeDiz\\System";
inline constexpr const char* kPasswordDialogTitle = "Введите пароль инженерного режима";

// The program's settings (under its settings key): "EngineerModeWord" (text)
// and "EngineerPasswordDigest" (hex SHA-256 of the salt and the password).
struct engineer_settings {
  std::string word;
  std::string password_digest;
};

// The settings as stored, each missing one as its default.
engineer_settings read_engineer_settings();
// Stores a new word and password (the password as its digest).
bool write_engineer_settings(std::string_view word, std::string_view password);

std::string password_digest(std::string_view password);
bool password_matches(const engineer_settings& settings, std::string_view password);

// Asks the user for the password; nothing when cancelled.
using password_prompt = std::function<std::optional<std::string>()>;

// Runs the check of the "System" key and, when needed, asks for the
// password. True: engineer mode is on.
bool try_engineer_mode(const engineer_settings& settings, const password_prompt& ask);

}  // namespace kelm::mbopc
