// launch PROGRAM [ARGUMENTS...]: starts PROGRAM with the arguments, in the
// launcher's own folder, and ends at once without waiting for it.
#include <cstdio>
#include <filesystem>

#include "launch/launch_request.h"
#include "launch/starter.h"

namespace {

constexpr const char* kUsage =
    "usage: launch PROGRAM [ARGUMENTS...]\n"
    "Starts PROGRAM with ARGUMENTS (unchanged, in order) in the folder this\n"
    "launcher lies in, and ends at once; the program keeps running on its own.\n"
    "A file that is not a program opens with the desktop's default application\n"
    "(xdg-open). Exit code 0 once the start was handed over, also when it\n"
    "failed (the reason goes to standard error); 1 when the launcher's own\n"
    "folder cannot be found; 2 when no program was named.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace kelm::launch;
  LaunchRequest request;
  switch (parseLaunchArguments(argc, argv, request)) {
    case Parsed::Help:
      std::fputs(kUsage, stdout);
      return 0;
    case Parsed::NothingToStart:
      std::fputs(kUsage, stderr);
      return 2;
    case Parsed::Start:
      break;
  }
  // The launcher's own folder becomes the started program's working folder; when it cannot be
  // found, nothing is started and the exit code is 1.
  const std::filesystem::path folder = launcherFolder();
  if (folder.empty()) {
    std::fputs("launch: cannot find the launcher's own folder\n", stderr);
    return 1;
  }
  std::error_code ec;
  const std::filesystem::path caller = std::filesystem::current_path(ec);
  // The caller's current folder only resolves relative program names and PATH entries; if it
  // cannot be read, the launcher's folder takes its place.
  const StartResult r = startDetached(request, folder, ec ? folder : caller);
  if (!r.started) std::fprintf(stderr, "launch: %s\n", r.error.c_str());
  // The exit code is 0 even when the start failed, because the launcher reports the reason and
  // ends without waiting for the program.
  return 0;
}
