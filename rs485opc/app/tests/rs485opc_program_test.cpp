// The rs485opc program as a user and systemd start it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "opcframe/frame/registration.h"
#include "platform/sysobj/instance_lock.h"

extern char** environ;

namespace kelm::rs485 {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Program {
 public:
  // Starts the program headless with the given arguments; standard error
  // goes to a file.
  explicit Program(std::vector<std::string> args) {
    const char* program = std::getenv("RS485OPC_PROGRAM");
    path_ = program ? program : "";
    errors_ = fs::path(std::getenv("KELM_TEST_TMP")) / ("stderr-" + std::to_string(++runs_));
    std::vector<std::string> argv{path_, "--headless"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, path_.c_str(), &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  // The exit code, or -1 when it did not end in time.
  int wait(std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  bool waitForError(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (errors().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  void signal(int s) { ::kill(pid_, s); }
  std::string errors() const { return readFile(errors_); }
  const std::string& path() const { return path_; }

 private:
  static inline int runs_ = 0;
  std::string path_;
  fs::path errors_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

fs::path unitDirectory() {
  return fs::path(std::getenv("XDG_CONFIG_HOME")) / "systemd" / "user";
}

TEST(Rs485opcProgram, RegistersAndUnregisters) {
  const std::string clsid = "{3A7E51C2-6D04-4B8F-9E21-5C0D7B4A9F13}";
  opcframe::RegistryClassStore store;
  struct Case {
    const char* switches;
    const char* suffix;
  };
  const Case cases[] = {{"/rc", " /c"}, {"/r", ""}};
  for (const Case& c : cases) {
    Program reg({c.switches});
    ASSERT_TRUE(reg.started());
    ASSERT_EQ(reg.wait(), 0) << reg.errors();
    auto found = store.find(clsid);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->progId, "KELM.RS485");
    EXPECT_EQ(found->commandLine, "\"" + reg.path() + "\"" + c.suffix);
    const std::string service = readFile(unitDirectory() / "kelm-rs485opc.service");
    EXPECT_NE(service.find("ExecStart=\"" + reg.path() + "\"" + c.suffix + " -Embedding"),
              std::string::npos)
        << service;
    EXPECT_NE(readFile(unitDirectory() / "kelm-rs485opc.socket").find("127.0.0.1:4841"),
              std::string::npos);
    EXPECT_NE(reg.errors().find("Reg <KELM.RS485>"), std::string::npos) << reg.errors();
  }

  Program unreg({"/u"});
  ASSERT_EQ(unreg.wait(), 0) << unreg.errors();
  EXPECT_FALSE(store.find(clsid).has_value());
  EXPECT_FALSE(fs::exists(unitDirectory() / "kelm-rs485opc.service"));
  EXPECT_FALSE(fs::exists(unitDirectory() / "kelm-rs485opc.socket"));
}

TEST(Rs485opcProgram, ASecondInstanceIsRefused) {
  auto first = sysobj::InstanceLock::tryAcquire("KELM.RS485.STARTED");
  ASSERT_TRUE(first.has_value());
  Program second({});
  EXPECT_EQ(second.wait(), 0);
  EXPECT_NE(second.errors().find("Невозможно запустить второй экземпляр программы"),
            std::string::npos)
      << second.errors();
  first.reset();

  Program config({});
  EXPECT_EQ(config.wait(), 0);
  EXPECT_NE(config.errors().find("Окно настройки"), std::string::npos) << config.errors();
}

TEST(Rs485opcProgram, ServerModeWaitsForClientsAndEndsOnTerminate) {
  Program server({"-Embedding"});
  ASSERT_TRUE(server.waitForError("loCreate()=0")) << server.errors();
  EXPECT_EQ(server.wait(300ms), -1);  // still serving
  // Meanwhile a second server is refused.
  Program second({"-Embedding"});
  EXPECT_EQ(second.wait(), 0);
  EXPECT_NE(second.errors().find("второй экземпляр"), std::string::npos);

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0);
  EXPECT_NE(server.errors().find("loDelete("), std::string::npos) << server.errors();
  EXPECT_NE(server.errors().find("WinMain(--headless -Embedding) invoked..."), std::string::npos);
}

}  // namespace
}  // namespace kelm::rs485
