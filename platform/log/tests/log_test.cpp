/*
 * Checks formatLine's directives and long lines through a small variadic helper. Then, with
 * XDG_STATE_HOME pointed at a fresh temporary folder in each test, it checks the file a named log
 * writes, level filtering, whole lines from two threads, and a log whose folder cannot be made.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <stdlib.h>

#include "platform/log/log.h"

namespace kelm::log {
namespace {

// Passes ENOENT as the saved errno, so "%!L" always appends "No such file or directory".
std::string format(const char* f, ...) {
  std::va_list args;
  va_start(args, f);
  std::string line = formatLine(f, args, ENOENT);
  va_end(args);
  return line;
}

TEST(LogFormat, Directives) {
  EXPECT_EQ(format("WinMain(%s) invoked...", "/r"), "WinMain(/r) invoked...");
  EXPECT_EQ(format("%!T plain %d", 5), "plain 5");
  EXPECT_EQ(format("%!e loCreate()=", 0), "loCreate()=0 (success)");
  int object = 0;
  // The code is passed as an int, matching the int that formatLine reads with va_arg, and %p then
  // takes the next argument.
  const std::string deleted = format("%!e loDelete(%p) = ", static_cast<int>(0x80004005u), &object);
  EXPECT_NE(deleted.find("loDelete(0x"), std::string::npos) << deleted;
  EXPECT_NE(deleted.find(") = -2147467259 (unspecified failure)"), std::string::npos) << deleted;
  EXPECT_EQ(format("%!L Reg <%s> <%s> Failed", "KELM.RS485", "/usr/bin/rs485opc"),
            "Reg <KELM.RS485> </usr/bin/rs485opc> Failed: No such file or directory");
}

TEST(LogFormat, LongLinesAreNotCut) {
  const std::string big(5000, 'x');
  EXPECT_EQ(format("[%s]", big.c_str()), "[" + big + "]");
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// This fixture's name hides kelm::log::Log inside this namespace, which is why the tests spell the
// class out in full.
class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelm-log-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    setenv("XDG_STATE_HOME", pattern, 1);
  }
};

// The line pattern "] 1 first 1\n" relies on vwrite's "[name] level text" layout.
TEST_F(Log, WritesNamedFileUnderStateFolderAndFiltersLevels) {
  auto log = kelm::log::Log::open("UX5-OPC-exe", kInfo);
  ASSERT_FALSE(log->path().empty());
  EXPECT_NE(log->path().find("/kelm/UX5-OPC-exe.log"), std::string::npos);
  log->write(kError, "first %d", 1);
  log->write(kTrace, "dropped");
  log->setMaxLevel(kTrace);
  log->write(kTrace, "second");
  const std::string text = readAll(log->path());
  EXPECT_NE(text.find("] 1 first 1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find("] 7 second\n"), std::string::npos);
}

TEST_F(Log, LinesFromTwoThreadsNeverInterleave) {
  auto a = kelm::log::Log::open("threads", kTrace);
  // Both handles share one Sink and its mutex, which is what keeps the lines whole. 500 lines from
  // each thread must give exactly 1000 lines.
  auto b = kelm::log::Log::open("threads", kTrace);  // same sink, another handle
  const std::string payloadA(300, 'a');
  const std::string payloadB(300, 'b');
  auto writer = [](std::shared_ptr<kelm::log::Log> log, const std::string& payload) {
    for (int i = 0; i < 500; ++i) log->write(kInfo, "<%s>", payload.c_str());
  };
  std::thread ta(writer, a, payloadA);
  std::thread tb(writer, b, payloadB);
  ta.join();
  tb.join();
  std::istringstream lines(readAll(a->path()));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    const bool whole = line.find("<" + payloadA + ">") != std::string::npos ||
                       line.find("<" + payloadB + ">") != std::string::npos;
    ASSERT_TRUE(whole) << "broken line: " << line.substr(0, 80);
  }
  EXPECT_EQ(count, 1000);
}

TEST_F(Log, UnwritableFolderNeverStopsTheProgram) {
  // The state folder cannot be created under /proc, so the sink falls back to standard error.
  setenv("XDG_STATE_HOME", "/proc/no-such-place", 1);
  auto log = kelm::log::Log::open("nowhere", kTrace);
  errno = EACCES;
  log->write(kError, "%!L still running");
  EXPECT_EQ(errno, EACCES) << "writing a log must not disturb errno";
}

}  // namespace
}  // namespace kelm::log
