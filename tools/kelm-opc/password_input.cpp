/*
 * Reads a password. From a non-terminal it takes one line. On a terminal it turns echo off,
 * prompts twice and accepts only two equal entries. readLine caps the kept length and removes the
 * line ending. EchoOff restores the saved terminal settings when it goes out of scope, on every
 * return path.
 */
#include "tools/kelm-opc/password_input.h"

#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

namespace kelm::opcua::cli {

namespace {

constexpr const char* kPrompt = "Password: ";
constexpr const char* kPromptAgain = "Password again: ";
constexpr std::size_t kMaxPasswordBytes = 1024;

// One line without its end; false at the end of the input.
bool readLine(std::FILE* in, std::string& line) {
  line.clear();
  int c = 0;
  while ((c = std::fgetc(in)) != EOF && c != '\n')
    if (line.size() < kMaxPasswordBytes) line.push_back(static_cast<char>(c));
  // A final line without '\n' is still returned; only EOF with nothing read reports the end.
  if (c == EOF && line.empty()) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Switches the terminal's echo off for its lifetime.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    // If the settings cannot be read, nothing is changed and active_ stays false, so the
    // destructor leaves the terminal alone.
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace

PasswordInput readPassword(std::FILE* in, std::FILE* prompt, std::string& password) {
  const int fd = ::fileno(in);
  if (fd < 0 || !::isatty(fd))
    return readLine(in, password) ? PasswordInput::Read : PasswordInput::NoInput;
  EchoOff quiet(fd);
  std::fputs(kPrompt, prompt);
  std::fflush(prompt);
  bool first = readLine(in, password);
  // The user's Enter was not echoed, so the prompt stream gets its own line break.
  std::fputs("\n", prompt);
  if (!first) return PasswordInput::NoInput;
  std::string again;
  std::fputs(kPromptAgain, prompt);
  std::fflush(prompt);
  bool second = readLine(in, again);
  std::fputs("\n", prompt);
  bool same = second && again == password;
  // Wipes the second copy; `password` is left to the caller.
  OPENSSL_cleanse(again.data(), again.size());
  return same ? PasswordInput::Read : PasswordInput::Mismatch;
}

}  // namespace kelm::opcua::cli
