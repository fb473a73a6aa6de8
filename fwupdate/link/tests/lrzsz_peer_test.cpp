// lrzsz's "rx -c" as an independent XMODEM-CRC receiver for our sender, on a
// socketpair. Not a pty: rx flushes its tty input after each ACK, so on a
// pty a sender that answers an ACK at once loses the next block to that
// flush (and the last ACK may be lost when rx exits); on a socket the flush
// does nothing. The received file is the sent one padded with 0x1A to whole
// blocks.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "fwupdate/link/tests/fd_link.h"
#include "fwupdate/link/xmodem.h"
#include "platform/text/read_all.h"

extern char** environ;

namespace kelm::fwupdate {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// rx as a child on one end of a socketpair, writing `name` in `folder`.
struct Receiver {
  pid_t pid = -1;
  int ours = -1;

  bool start(const fs::path& folder, const std::string& name) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // A relative name: rx refuses nothing then and writes where it runs.
    std::vector<std::string> argv{"rx", "-c", "-q", name};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid, "rx", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(sv[1]);
    ours = sv[0];
    return rc == 0;
  }

  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  ~Receiver() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (ours >= 0) ::close(ours);
  }
};

bool rxInstalled() {
  return std::system("command -v rx >/dev/null 2>&1") == 0;
}

class LrzszReceives : public ::testing::TestWithParam<std::size_t> {
 protected:
  static void SetUpTestSuite() {
    if (!rxInstalled()) {
      std::fprintf(stderr, "rx (lrzsz) is not installed: skipped\n");
      std::_Exit(77);
    }
  }
};

TEST_P(LrzszReceives, BytesMatchPaddedToWholeBlocks) {
  const std::size_t size = GetParam();
  const char* tmp = std::getenv("KELM_TEST_TMP");
  const fs::path folder = fs::path(tmp != nullptr ? tmp : "/tmp") / ("rx-" + std::to_string(size));
  fs::remove_all(folder);
  fs::create_directories(folder);

  Bytes file(size);
  std::uint32_t seed = 12345;
  for (auto& b : file) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }

  Receiver rx;
  ASSERT_TRUE(rx.start(folder, "image.bin"));
  testing::FdLink link(rx.ours);
  // rx asks for CRC mode with 'C' once it is ready.
  std::uint8_t first = 0;
  std::size_t count = 0;
  ASSERT_EQ(link.read(std::span(&first, 1), count), kSuccess);
  ASSERT_EQ(first, 'C');

  std::istringstream in(std::string(file.begin(), file.end()));
  const xmodem::Result r = xmodem::send(link, in);
  EXPECT_EQ(r.code, kSuccess) << "block " << r.lastBlock;
  EXPECT_EQ(rx.wait(), 0);

  std::ifstream got(folder / "image.bin", std::ios::binary);
  ASSERT_TRUE(got);
  const std::string gotText = kelm::text::readAll(got);
  const Bytes received(gotText.begin(), gotText.end());
  const std::size_t blocks = size / 128 + 1;
  ASSERT_EQ(received.size(), blocks * 128);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), received.begin()));
  for (std::size_t i = size; i < received.size(); ++i) ASSERT_EQ(received[i], 0x1A) << i;
}

INSTANTIATE_TEST_SUITE_P(Sizes, LrzszReceives,
                         ::testing::Values(0u, 1u, 128u, 129u, 256u, 300u, 70000u));

}  // namespace
}  // namespace kelm::fwupdate
