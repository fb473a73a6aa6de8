#pragma once
// Helpers for tests that drive our programs and independent peers as child
// processes: start one and read its standard output, wait for a line, wait
// for its exit; find node and the pinned npm peers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace kelm::testing {

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

inline bool nodeAvailable() {
  return std::system("node --version > /dev/null 2>&1") == 0;
}

// A child process whose standard output we read.
struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string buffer;

  bool start(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    out = pipeFds[0];
    return rc == 0;
  }

  // Reads until `text` appears or the time runs out.
  bool waitFor(const std::string& text, int timeoutMs) {
    return waitForOutput(
        [&](const std::string& read) { return read.find(text) != std::string::npos; }, timeoutMs);
  }

  // Reads until `done(buffer)` holds or the time runs out.
  template <typename Done>
  bool waitForOutput(Done&& done, int timeoutMs) {
    for (int waited = 0; !done(buffer); waited += 100) {
      if (waited >= timeoutMs) return false;
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(out, chunk, sizeof chunk);
      if (n <= 0) return done(buffer);
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  int wait(int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 50) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      usleep(50000);
    }
    return -1;
  }

  ~Child() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }
};

}  // namespace kelm::testing
