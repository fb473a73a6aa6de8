// The rs485opc program as a user and systemd start it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "opcframe/frame/registration.h"
#include "opcua/client/ua_client.h"
#include "platform/registry/registry.h"
#include "platform/sysobj/instance_lock.h"

// The test's own environment is copied into each child, with some entries dropped.
extern char** environ;

namespace kelm::rs485 {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Reads the whole file; a file not written yet gives an empty string, so waitForError just polls
// again.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A listening socket on a free loopback port, as systemd would hold it.
class ListeningSocket {
 public:
  // The address keeps port 0, so bind lets the kernel pick a free loopback port; getsockname reads
  // back which one.
  ListeningSocket() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // Converted from network byte order.
    port_ = ntohs(address.sin_port);
  }
  ~ListeningSocket() { close(); }
  // fd_ is reset to -1, so an explicit close() followed by the destructor closes only once.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class Program {
 public:
  // Starts the program headless with the given arguments; standard error
  // goes to a file. With a socket, it is handed over the way systemd does:
  // descriptor 3, LISTEN_FDS=1 and LISTEN_PID of the started process.
  explicit Program(std::vector<std::string> args, int handOver = -1) {
    const char* program = std::getenv("RS485OPC_PROGRAM");
    path_ = program ? program : "";
    // KELM_TEST_TMP gives the directory. runs_ numbers the files across all Program objects, so
    // each run gets its own: stderr-1, stderr-2, and so on.
    errors_ = fs::path(std::getenv("KELM_TEST_TMP")) / ("stderr-" + std::to_string(++runs_));
    std::vector<std::string> argv{path_, "--headless"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> rawArgs;
    for (auto& a : argv) rawArgs.push_back(a.data());
    rawArgs.push_back(nullptr);

    // Everything the child needs is made before fork: it only fills in its pid.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      // LISTEN_ entries of the test's own environment are dropped so that only a socket handed
      // over here is announced; the display variables are dropped so the child finds no display.
      if (entry.starts_with("LISTEN_") || entry.starts_with("DISPLAY=") ||
          entry.starts_with("WAYLAND_DISPLAY=")) {
        continue;
      }
      env.emplace_back(entry);
    }
    std::size_t pidSlot = 0;
    if (handOver >= 0) {
      env.emplace_back("LISTEN_FDS=1");
      // The ten zeros leave room for the child to write its pid into this existing string after
      // fork, with no allocation in the child.
      env.emplace_back("LISTEN_PID=0000000000");
      pidSlot = env.size() - 1;
    }
    std::vector<char*> rawEnv;
    for (auto& e : env) rawEnv.push_back(e.data());
    rawEnv.push_back(nullptr);
    // O_CLOEXEC keeps the parent's descriptor out of any later exec; in the child, dup2 onto 2
    // makes a copy without that flag.
    const int errorFd = ::open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Points just past "LISTEN_PID=" inside the copied string, which rawEnv also uses.
    char* pidText = handOver >= 0 ? rawEnv[pidSlot] + std::strlen("LISTEN_PID=") : nullptr;

    pid_ = ::fork();
    if (pid_ == 0) {
      if (pidText != nullptr) {
        char digits[16];
        int n = 0;
        // Digits are collected least significant first and then reversed: pid 4321 gives "1234"
        // and is written back as "4321". A positive 32-bit pid has at most ten digits.
        for (pid_t p = ::getpid(); p > 0; p /= 10) digits[n++] = static_cast<char>('0' + p % 10);
        for (int i = 0; i < n; ++i) pidText[i] = digits[n - 1 - i];
        pidText[n] = '\0';
        ::dup2(handOver, 3);  // dup2 clears close-on-exec on the copy
      }
      ::dup2(errorFd, 2);
      // Standard input comes from /dev/null, so the child never reads the test's terminal.
      const int nullFd = ::open("/dev/null", O_RDONLY);
      ::dup2(nullFd, 0);
      ::execve(path_.c_str(), rawArgs.data(), rawEnv.data());
      ::_exit(127);
    }
    ::close(errorFd);
  }
  // A program still running when the test ends is killed and reaped, so no child outlives it.
  ~Program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  // The exit code, or -1 when it did not end in time.
  int wait(std::chrono::milliseconds timeout = 10s) {
    // Polls every 10 ms. A death by signal maps to 128 plus the signal, as a shell reports it:
    // SIGKILL (9) gives 137.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      // With WNOHANG, waitpid returns 0 while the child still runs.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  // Re-reads the whole stderr file every 10 ms until the text appears or the timeout passes.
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

// Registration writes the user units under this directory.
fs::path unitDirectory() {
  return fs::path(std::getenv("XDG_CONFIG_HOME")) / "systemd" / "user";
}

// The OPC UA port of the registry setting: registration writes it into the
// socket unit, and the server listens there when systemd handed nothing over.
void setEndpointPort(std::uint16_t port) {
  // A failed ASSERT here returns only from this helper, not from the calling test.
  registry::RegKey key;
  ASSERT_EQ(key.open(registry::Hive::CurrentUser, "Software\\Kelm\\rs485opc\\OpcUa",
                     registry::Access::Full, registry::OpenMode::Create),
            registry::Status::Success);
  ASSERT_EQ(key.writeDword("Port", port), registry::Status::Success);
}

TEST(Rs485opcProgram, RegistersAndUnregisters) {
  setEndpointPort(4851);
  const std::string clsid = "{3A7E51C2-6D04-4B8F-9E21-5C0D7B4A9F13}";
  opcframe::RegistryClassStore store;
  struct Case {
    const char* switches;
    const char* suffix;
  };
  // "/rc" must record " /c" after the quoted path; "/r" records nothing extra. In both cases the
  // service unit appends " -Embedding".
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
    // 4851 is the port set at the start of the test; registration copies it into the socket unit.
    EXPECT_NE(
        readFile(unitDirectory() / "kelm-rs485opc.socket").find("ListenStream=127.0.0.1:4851\n"),
        std::string::npos);
    EXPECT_NE(reg.errors().find("Reg <KELM.RS485>"), std::string::npos) << reg.errors();
  }

  // After both registrations, "/u" must remove the store entry and both unit files.
  Program unreg({"/u"});
  ASSERT_EQ(unreg.wait(), 0) << unreg.errors();
  EXPECT_FALSE(store.find(clsid).has_value());
  EXPECT_FALSE(fs::exists(unitDirectory() / "kelm-rs485opc.service"));
  EXPECT_FALSE(fs::exists(unitDirectory() / "kelm-rs485opc.socket"));
}

TEST(Rs485opcProgram, ASecondInstanceIsRefused) {
  // While the test holds the instance lock, the started program counts as a second instance: it
  // exits with 0 and says so on stderr.
  auto first = sysobj::InstanceLock::tryAcquire("KELM.RS485.STARTED");
  ASSERT_TRUE(first.has_value());
  Program second({});
  EXPECT_EQ(second.wait(), 0);
  EXPECT_NE(second.errors().find("Невозможно запустить второй экземпляр программы"),
            std::string::npos)
      << second.errors();
  // Once the lock is released, a start without switches takes the configuration window path.
  first.reset();

  Program config({});
  EXPECT_EQ(config.wait(), 0);
  EXPECT_NE(config.errors().find("Окно настройки"), std::string::npos) << config.errors();
}

TEST(Rs485opcProgram, ServerModeWaitsForClientsAndEndsOnTerminate) {
  std::uint16_t port = 0;
  {
    // The probe is closed at the end of the block, which frees the port for the server to listen
    // on.
    ListeningSocket probe;  // a port nobody uses right now
    port = probe.port();
  }
  setEndpointPort(port);
  Program server({"-Embedding"});
  // "loCreate()=0" on stderr marks the service as created; the test waits for it before going on.
  ASSERT_TRUE(server.waitForError("loCreate()=0")) << server.errors();
  ASSERT_TRUE(server.waitForError("Running as DAEMON"));
  // -1 means the server was still running after 300 ms.
  EXPECT_EQ(server.wait(300ms), -1);  // still serving, no client yet
  // Meanwhile a second server is refused.
  Program second({"-Embedding"});
  EXPECT_EQ(second.wait(), 0);
  EXPECT_NE(second.errors().find("второй экземпляр"), std::string::npos);
  {
    // Connecting and then disconnecting makes this client the last one to leave, which ends server
    // mode with exit code 0.
    opcua::client::UaClient client;
    ASSERT_EQ(client.connect("opc.tcp://127.0.0.1:" + std::to_string(port)), 0u) << client.error();
    client.disconnect();
  }

  ASSERT_EQ(server.wait(), 0) << "the last client left";
  EXPECT_NE(server.errors().find("loDelete("), std::string::npos) << server.errors();
  EXPECT_NE(server.errors().find("WinMain(--headless -Embedding) invoked..."), std::string::npos);
}

TEST(Rs485opcProgram, TerminationEndsAServerWithoutClients) {
  std::uint16_t port = 0;
  {
    ListeningSocket probe;
    port = probe.port();
  }
  setEndpointPort(port);
  Program server({"-Embedding"});
  ASSERT_TRUE(server.waitForError("loCreate()=0")) << server.errors();
  // Even with no client ever connected, SIGTERM must end the server with 0 and log "loDelete(".
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0);
  EXPECT_NE(server.errors().find("loDelete("), std::string::npos) << server.errors();
}

TEST(Rs485opcProgram, HelpListsTheSwitches) {
  const char* program = std::getenv("RS485OPC_PROGRAM");
  ASSERT_NE(program, nullptr);
  // The path is single-quoted because popen runs the command through the shell.
  FILE* out = ::popen((std::string("'") + program + "' --help").c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
  const int status = ::pclose(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const char* sw : {"-Embedding", "--headless", "--port", "--address", "--trace", "/r", "/u"})
    EXPECT_NE(text.find(sw), std::string::npos) << sw << " in\n" << text;
}

// With --trace the poll threads' lines reach the log with their keys: the
// loop start and each cycle time of a line whose instrument never answers.
TEST(Rs485opcProgram, TraceSendsThePollThreadsLinesToTheLog) {
  // The slave side of a pseudo terminal is mapped to COM1 through KELM_SERIAL_PORTS; the test
  // never answers on the master, so the line's instrument never answers.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  ::setenv("KELM_SERIAL_PORTS", ("COM1=" + slave).c_str(), 1);
  {
    registry::RegKey line;
    ASSERT_EQ(line.open(registry::Hive::CurrentUser, "Software\\Kelm\\rs485opc\\Line0",
                        registry::Access::Full, registry::OpenMode::Create),
              registry::Status::Success);
    for (const auto& [name, v] : {std::pair<const char*, std::uint32_t>{"Used", 1},
                                  {"Speed", 8},
                                  {"DataBits", 1},
                                  {"Auto485", 1},
                                  {"Period", 100},
                                  {"DevType0", 0},
                                  {"AdrType0", 0},
                                  {"Adr0", 16}})
      ASSERT_EQ(line.writeDword(name, v), registry::Status::Success);
  }
  std::uint16_t port = 0;
  {
    ListeningSocket probe;
    port = probe.port();
  }
  setEndpointPort(port);
  Program server({"-Embedding", "--trace"});
  // "[-1]" and "[-2]" are the keys the trace lines carry.
  EXPECT_TRUE(server.waitForError("[-1] Вход в цикл опросов", 20s)) << server.errors();
  EXPECT_TRUE(server.waitForError("[-2] COM1: ВРЕМЯ ОПРОСА ВСЕХ ТЕГОВ", 20s)) << server.errors();
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(20s), 0);
  EXPECT_NE(server.errors().find("[-1] Выход из цикла опросов"), std::string::npos);
  {
    registry::RegKey root;
    ASSERT_EQ(root.open(registry::Hive::CurrentUser, "Software\\Kelm", registry::Access::Full),
              registry::Status::Success);
    root.deleteTree("rs485opc");
  }
  ::unsetenv("KELM_SERIAL_PORTS");
  ::close(master);
}

// systemd socket activation: the handed-over socket is served, a client reads
// "Status/active", and its leaving ends the server.
TEST(Rs485opcProgram, ServesTheSocketSystemdHandsOver) {
  ListeningSocket socket;
  // "/c -Embedding" reaches the program as a single argument.
  Program server({"/c -Embedding"}, socket.fd());
  // Only the test's descriptor is closed; the child holds its copy as descriptor 3.
  socket.close();  // the server holds its own copy now
  ASSERT_TRUE(server.waitForError("loCreate()=0")) << server.errors();

  opcua::client::UaClient client;
  ASSERT_EQ(client.connect("opc.tcp://127.0.0.1:" + std::to_string(socket.port())), 0u)
      << client.error() << server.errors();
  std::vector<opcua::DataValue> values;
  ASSERT_EQ(client.read({{opcua::NodeId::str(1, "STATUS/ACTIVE")}}, values), 0u);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].status, 0u);
  EXPECT_EQ(values[0].value.type, opcua::BuiltinType::Boolean);
  // While the client is still connected, the server keeps running.
  EXPECT_EQ(server.wait(100ms), -1);
  client.disconnect();

  EXPECT_EQ(server.wait(), 0) << server.errors();
  // When started with "/c", the program does not log "Running as DAEMON".
  EXPECT_EQ(server.errors().find("Running as DAEMON"), std::string::npos);  // "/c"
}

}  // namespace
}  // namespace kelm::rs485
