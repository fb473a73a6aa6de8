// A password typed on a terminal: asked twice with the echo off, the echo
// back on afterwards, and two different entries refused. The terminal is a
// pseudo-terminal driven from the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/wait_until.h"
#include "tools/kelm-opc/password_input.h"

namespace kelm::opcua::cli {
namespace {

std::string readAll(std::FILE* f) {
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

bool echoOn(int fd) {
  termios t{};
  return ::tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

struct Typed {
  PasswordInput result;
  std::string password, prompts, echoed;
  bool echoRestored;
};

Typed typeOnTerminal(const std::string& lines) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(::grantpt(master), 0);
  EXPECT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  EXPECT_GE(slave, 0);
  std::FILE* in = ::fdopen(slave, "r");
  std::FILE* prompt = std::tmpfile();
  Typed typed{};
  std::thread reader([&] { typed.result = readPassword(in, prompt, typed.password); });
  // Typed only once the echo is off, as a person would after the prompt.
  EXPECT_TRUE(testing::waitUntil([&] { return !echoOn(slave); }));
  EXPECT_EQ(::write(master, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  reader.join();
  typed.echoRestored = echoOn(slave);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  char buffer[256];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
    typed.echoed.append(buffer, static_cast<std::size_t>(n));
  typed.prompts = readAll(prompt);
  std::fclose(prompt);
  std::fclose(in);
  ::close(master);
  return typed;
}

TEST(PasswordInput, OnATerminalItIsAskedTwiceWithoutEcho) {
  Typed same = typeOnTerminal("Секрет 1\nСекрет 1\n");
  EXPECT_EQ(same.result, PasswordInput::Read);
  EXPECT_EQ(same.password, "Секрет 1");
  EXPECT_EQ(same.prompts, "Password: \nPassword again: \n");
  EXPECT_EQ(same.echoed.find("Секрет"), std::string::npos);
  EXPECT_TRUE(same.echoRestored);

  Typed differ = typeOnTerminal("first\nsecond\n");
  EXPECT_EQ(differ.result, PasswordInput::Mismatch);
  EXPECT_TRUE(differ.echoRestored);
}

}  // namespace
}  // namespace kelm::opcua::cli
