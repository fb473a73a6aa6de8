// The main of every GoogleTest program: puts the program into its sandbox,
// runs the tests, and turns skipped tests into CTest's skip code so a skip
// is never counted as a pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/sandbox.h"

namespace {

// CTest's SKIP_RETURN_CODE for every test program.
constexpr int kSkipExitCode = 77;

// Prints one line per skipped test with its reason; returns how many.
int reportSkips() {
  int skipped = 0;
  const auto& unit = *::testing::UnitTest::GetInstance();
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const auto& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const auto& info = *suite.GetTestInfo(t);
      const auto& result = *info.result();
      if (!info.should_run() || !result.Skipped()) continue;
      ++skipped;
      std::string reason;
      for (int p = 0; p < result.total_part_count(); ++p)
        if (result.GetTestPartResult(p).skipped()) reason = result.GetTestPartResult(p).message();
      std::fprintf(stderr, "skipped: %s.%s: %s\n", suite.name(), info.name(),
                   reason.empty() ? "(no reason given)" : reason.c_str());
    }
  }
  return skipped;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  kelm::testing::Sandbox sandbox;
  if (!sandbox.enter(argc > 0 ? argv[0] : "test")) return 1;
  const int result = RUN_ALL_TESTS();
  if (result != 0) {
    std::fprintf(stderr, "test sandbox kept: %s\n", sandbox.root().c_str());
    return result;
  }
  sandbox.removeIfTemporary();
  return reportSkips() > 0 ? kSkipExitCode : 0;
}
