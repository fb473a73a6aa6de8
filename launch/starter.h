#pragma once
// Starts a program detached from the launcher: in its own session, with the
// given working folder, not waited for. A file that is not an executable
// is handed to the desktop's opener (xdg-open), as a shell would open a
// document.
#include <sys/types.h>
#include <filesystem>
#include <string>

#include "launch/launch_request.h"

namespace kelm::launch {

inline constexpr const char* kDefaultOpener = "xdg-open";

struct StartResult {
  bool started = false;
  bool throughOpener = false;
  pid_t pid = -1;
  std::string error;  // why nothing started, in plain words
};

// `callerFolder` resolves a relative program path (the folder the launcher
// was started in); a name without "/" is looked up in PATH.
StartResult startDetached(const LaunchRequest& request, const std::filesystem::path& workingFolder,
                          const std::filesystem::path& callerFolder,
                          const std::string& opener = kDefaultOpener);

// The folder the running launcher's executable lies in; empty when the
// system cannot tell.
std::filesystem::path launcherFolder();

}  // namespace kelm::launch
