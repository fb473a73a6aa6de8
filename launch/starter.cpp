/*
 * Resolves a program name to a file and starts it with posix_spawn in a new session, with the
 * given working folder and standard input on /dev/null, and does not wait for it. startDetached
 * locates the name first. An executable regular file is spawned with the request's name as argv[0]
 * followed by its arguments. Any other existing file is handed alone, as an absolute path, to the
 * opener, which is located the same way. launcherFolder reads the /proc/self/exe link.
 */
#include "launch/starter.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

extern char** environ;

namespace kelm::launch {

namespace {

namespace fs = std::filesystem;

bool isExecutableFile(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file a program name stands for: a path (absolute, or relative to
// the caller's folder), or the first match in PATH.
std::optional<fs::path> locate(const std::string& name, const fs::path& callerFolder) {
  if (name.find('/') != std::string::npos) {
    fs::path p(name);
    if (p.is_relative()) p = callerFolder / p;
    // A path only has to exist here; startDetached decides whether it is run or opened.
    if (::access(p.c_str(), F_OK) != 0) return std::nullopt;
    return p;
  }
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty PATH entry means the current folder, taken as the caller's folder: with PATH
    // "/bin::/usr/bin" the middle entry gives callerFolder/./name.
    fs::path candidate = fs::path(dir.empty() ? "." : dir);
    if (candidate.is_relative()) candidate = callerFolder / candidate;
    candidate /= name;
    // Only executable regular files match, so a non-executable file with the same name earlier in
    // PATH is skipped.
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

StartResult spawn(const fs::path& file, const std::vector<std::string>& argv,
                  const fs::path& workingFolder) {
  StartResult result;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Its own session: closing the launcher's terminal does not end it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  // Only descriptor 0 is redirected; standard output and standard error stay those of the
  // launcher.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  // posix_spawn takes non-const char pointers, so the strings are copied to get writable buffers,
  // and the list ends with a null pointer.
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  const int rc =
      ::posix_spawn(&result.pid, file.c_str(), &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  result.started = rc == 0;
  // posix_spawn returns the error number itself rather than -1 with errno, so strerror(rc) names
  // the reason.
  if (rc != 0) result.error = file.string() + ": " + std::strerror(rc);
  return result;
}

}  // namespace

StartResult startDetached(const LaunchRequest& request, const fs::path& workingFolder,
                          const fs::path& callerFolder, const std::string& opener) {
  const std::optional<fs::path> file = locate(request.program, callerFolder);
  if (!file) return {false, false, -1, request.program + ": no such program or file"};
  if (isExecutableFile(*file)) {
    std::vector<std::string> argv{request.program};
    argv.insert(argv.end(), request.arguments.begin(), request.arguments.end());
    return spawn(*file, argv, workingFolder);
  }
  // A document: the desktop opens it with its default application. The
  // opener takes the file alone.
  const std::optional<fs::path> openerFile = locate(opener, callerFolder);
  // throughOpener is true here: the file was found, but the opener was not.
  if (!openerFile) return {false, true, -1, opener + ": not found, cannot open " + file->string()};
  StartResult r =
      spawn(*openerFile, {opener, fs::absolute(*file).lexically_normal().string()}, workingFolder);
  r.throughOpener = true;
  return r;
}

fs::path launcherFolder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // An unreadable link gives an empty path, which main treats as failure.
  if (ec) return {};
  return self.parent_path();
}

}  // namespace kelm::launch
