/*
 * Gives a test program its own folder tree and points the suite's settings variables into it.
 * enter() picks the root, either the folder named in KELM_TEST_SANDBOX after emptying it or a new
 * mkdtemp folder, then makes each subfolder and exports its variable. removeIfTemporary() later
 * deletes only a folder that enter() made itself.
 */
#include "tests/support/sandbox.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace kelm::testing {

namespace {

constexpr const char* kSandboxVariable = "KELM_TEST_SANDBOX";

// Makes path with any missing parents and, when a variable name is given, exports path under it;
// on failure it prints the reason and sets nothing.
bool makeFolder(const fs::path& path, const char* variable) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) {
    std::fprintf(stderr, "test sandbox: cannot make %s: %s\n", path.c_str(),
                 error.message().c_str());
    return false;
  }
  if (variable) setenv(variable, path.c_str(), 1);
  return true;
}

}  // namespace

bool Sandbox::enter(const std::string& programName) {
  std::error_code error;
  if (const char* given = std::getenv(kSandboxVariable); given && *given) {
    root_ = given;
    fs::remove_all(root_, error);
    if (error) {
      std::fprintf(stderr, "test sandbox: cannot empty %s: %s\n", root_.c_str(),
                   error.message().c_str());
      return false;
    }
  } else {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp";
    // For programName "bin/foo_test" this is "/tmp/kelm-foo_test.XXXXXX"; mkdtemp rewrites the Xs
    // in place, so pattern then holds the folder it made.
    std::string pattern = base + "/kelm-" + fs::path(programName).filename().string() + ".XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror(("test sandbox: mkdtemp " + pattern).c_str());
      return false;
    }
    root_ = pattern;
    temporary_ = true;
  }
  const fs::path root(root_);
  if (!makeFolder(root, nullptr) || !makeFolder(root / "registry", "KELM_REGISTRY_DIR") ||
      !makeFolder(root / "home", "HOME") || !makeFolder(root / "config", "XDG_CONFIG_HOME") ||
      !makeFolder(root / "state", "XDG_STATE_HOME") ||
      !makeFolder(root / "run", "XDG_RUNTIME_DIR") || !makeFolder(root / "tmp", "KELM_TEST_TMP"))
    return false;
  // The runtime folder is private, as systemd makes it.
  chmod((root / "run").c_str(), 0700);
  setenv(kSandboxVariable, root_.c_str(), 1);
  unsetenv("KELM_SERIAL_PORTS");
  return true;
}

void Sandbox::removeIfTemporary() {
  if (!temporary_) return;
  std::error_code error;
  fs::remove_all(root_, error);
}

}  // namespace kelm::testing
