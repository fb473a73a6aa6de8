#pragma once
// The folders a test program may write to. Every program of the suite finds
// its settings, logs, locks and unit files through KELM_REGISTRY_DIR, HOME
// and the XDG folders; a test program points all of them into its sandbox
// before its first test, so running one by hand never touches the user's
// own settings.
#include <string>

namespace kelm::testing {

class Sandbox {
 public:
  // Under CTest the sandbox is the folder named by KELM_TEST_SANDBOX,
  // emptied first; run by hand it is a fresh folder under TMPDIR (or /tmp).
  // Sets KELM_REGISTRY_DIR, HOME, XDG_CONFIG_HOME, XDG_STATE_HOME,
  // XDG_RUNTIME_DIR and KELM_TEST_TMP, and clears KELM_SERIAL_PORTS.
  // Returns false with a message on standard error when a folder cannot be
  // made.
  bool enter(const std::string& programName);

  // Removes a sandbox that enter() made under TMPDIR (CTest's stays for
  // looking at after a failure).
  void removeIfTemporary();

  const std::string& root() const { return root_; }

 private:
  std::string root_;
  bool temporary_ = false;
};

}  // namespace kelm::testing
