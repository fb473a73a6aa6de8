/*
 * Gives a server's main its help check, the absolute path of its executable read through
 * /proc/self/exe, and a FrameEnvironment. That environment sends registrations to the given class
 * store and names "kelm-<program>" units that listen on the given endpoint.
 */
#include "opcframe/frame/program_start.h"

#include <unistd.h>

#include <climits>
#include <string_view>

namespace kelm::opcframe {

bool wantsHelp(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

std::string programPath(const char* argv0) {
  char path[PATH_MAX];
  // When readlink fails or returns nothing, argv0 is returned as given, and it may be a relative
  // path.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return argv0;
  return std::string(path, static_cast<std::size_t>(n));
}

FrameEnvironment programEnvironment(const ServerProfile& profile, const EndpointSetting& endpoint,
                                    ClassStore& classes, const char* argv0) {
  FrameEnvironment environment;
  environment.programPath = programPath(argv0);
  environment.registration.store = &classes;
  environment.registration.units.baseName = "kelm-" + profile.programName;
  environment.registration.units.listenAddress = endpoint.address;
  environment.registration.units.port = endpoint.port;
  return environment;
}

}  // namespace kelm::opcframe
