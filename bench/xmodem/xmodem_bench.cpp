// XMODEM-CRC throughput: our sender and lrzsz's sx, each into lrzsz's
// rx -c over a socketpair. Not a pty: rx flushes its tty input after every
// ACK (TCIFLUSH), so on a pty any sender that answers an ACK at once loses
// the next block to that flush; on a socket the flush does nothing (ENOTTY),
// so neither sender needs to wait after the first 'C'. Both runs are timed
// the same way, from starting rx to rx's exit, so both carry rx's start-up.
//   xmodem_bench [bytes] [runs]
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fwupdate/link/tests/fd_link.h"
#include "fwupdate/link/xmodem.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kelm::fwupdate::kSuccess;

// A child with both ends of its standard input and output on `line`.
pid_t spawnOn(const std::vector<std::string>& argv, int line, const fs::path& cwd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, line, 0);
  posix_spawn_file_actions_adddup2(&actions, line, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int waitExit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Run {
  double totalMs = 0;  // rx started to rx ended
  bool ok = false;
};

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Pair {
  int ours = -1, theirs = -1;
  Pair() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
      ours = sv[0];
      theirs = sv[1];
    }
  }
  ~Pair() {
    if (ours >= 0) ::close(ours);
    if (theirs >= 0) ::close(theirs);
  }
};

Run ours(const fs::path& folder, const std::string& image) {
  Run run;
  Pair line;
  const auto start = Clock::now();
  pid_t rx = spawnOn({"rx", "-c", "-q", "out.bin"}, line.theirs, folder);
  kelm::fwupdate::testing::FdLink link(line.ours);
  std::uint8_t c = 0;
  std::size_t n = 0;
  if (link.read(std::span(&c, 1), n) != kSuccess || c != 'C') return run;
  std::istringstream in(image);
  const auto result = kelm::fwupdate::xmodem::send(link, in);
  run.ok = waitExit(rx) == 0 && result.code == kSuccess;
  run.totalMs = ms(Clock::now() - start);
  return run;
}

Run sx(const fs::path& folder, const fs::path& file) {
  Run run;
  Pair line;
  const auto start = Clock::now();
  pid_t rx = spawnOn({"rx", "-c", "-q", "out.bin"}, line.theirs, folder);
  pid_t sender = spawnOn({"sx", "-X", "-q", file.string()}, line.ours, folder);
  const bool rxOk = waitExit(rx) == 0;
  run.totalMs = ms(Clock::now() - start);
  run.ok = rxOk && waitExit(sender) == 0;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t bytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 262144;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  if (std::system("command -v rx >/dev/null && command -v sx >/dev/null") != 0) {
    std::fprintf(stderr, "lrzsz (rx, sx) is not installed\n");
    return 1;
  }
  const fs::path folder =
      fs::temp_directory_path() / ("xmodem-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::string image(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) image[i] = static_cast<char>((i * 131) >> 3);
  const fs::path file = folder / "image.bin";
  std::ofstream(file, std::ios::binary) << image;

  double oursBest = 1e18, sxBest = 1e18;
  int oursOk = 0, sxOk = 0;
  for (int i = 0; i < runs; ++i) {
    Run a = ours(folder, image);
    if (a.ok) {
      ++oursOk;
      oursBest = std::min(oursBest, a.totalMs);
    }
    Run b = sx(folder, file);
    if (b.ok) {
      ++sxOk;
      sxBest = std::min(sxBest, b.totalMs);
    }
  }
  if (oursOk == 0 || sxOk == 0) {
    std::fprintf(stderr, "runs failed: ours %d/%d, sx %d/%d\n", oursOk, runs, sxOk, runs);
    fs::remove_all(folder);
    return 1;
  }
  const double blocks = static_cast<double>(bytes / 128 + 1);
  std::printf("file %zu bytes (%.0f blocks), best of %d runs into rx -c over a socketpair\n", bytes,
              blocks, runs);
  std::printf("times from starting rx to its exit (rx's start-up included in both)\n");
  std::printf("ours: %8.1f ms  %8.0f bytes/s  %6.0f blocks/s\n", oursBest,
              static_cast<double>(bytes) * 1000 / oursBest, blocks * 1000 / oursBest);
  std::printf("sx:   %8.1f ms  %8.0f bytes/s  %6.0f blocks/s\n", sxBest,
              static_cast<double>(bytes) * 1000 / sxBest, blocks * 1000 / sxBest);
  std::printf("ratio ours/sx throughput: %.2f\n", sxBest / oursBest);
  fs::remove_all(folder);
  return 0;
}
