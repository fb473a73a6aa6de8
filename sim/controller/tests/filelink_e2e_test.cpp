// The filelink program against the simulated controller: one table of
// command lines, printed text and exit codes, run over TCP and over a pty.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "filelink/filelink_app.h"
#include "platform/text/read_all.h"
#include "sim/controller/controller_sim.h"
#include "tests/support/loopback.h"

namespace kelm::sim::controller {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return kelm::text::readAll(in);
}

// exitCode stays -1 when popen fails or the program does not exit normally.
struct RunResult {
  std::string printed;
  int exitCode = -1;
};

// Runs the filelink binary in `dir` with `env` set.
RunResult runFilelink(const fs::path& dir, const std::string& env,
                      const std::vector<std::string>& args) {
  // FILELINK_BINARY has to be set by whoever runs the tests; it names the program the command line
  // starts.
  const char* binary = std::getenv("FILELINK_BINARY");
  std::string command = "cd '" + dir.string() + "' && " + env + " '" + binary + "'";
  for (const auto& a : args) command += " '" + a + "'";
  // Standard error is merged into the pipe, so `printed` holds both streams in the order they were
  // written.
  command += " 2>&1";
  RunResult r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    r.printed.append(buffer, n);
  }
  int status = ::pclose(pipe);
  // WEXITSTATUS is read only after a normal exit; a run killed by a signal gives -1.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

struct Row {
  std::vector<std::string> args;  // after the connection option
  std::string printed;
  int exitCode;
};

// The parameter chooses the link: false serves on TCP loopback, true on a pty that the program
// reaches as COM5.
class FilelinkEndToEnd : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    static int next = 1;
    const char* tmp = std::getenv("KELM_TEST_TMP");
    root = fs::path(tmp ? tmp : "/tmp") / ("e2e" + std::to_string(next));
    fs::remove_all(root);
    fs::create_directories(root / "plc");
    fs::create_directories(root / "pc" / "out");
    // out/dirname is a folder, so fetching the controller file "dirname" into out cannot be
    // written on the PC side, which the table expects as code 130.
    fs::create_directories(root / "pc" / "out" / "dirname");
    ControllerOptions options;
    options.folder = root / "plc";
    options.ackTimeoutMs = 3000;
    sim = std::make_unique<ControllerSim>(options);
    if (GetParam()) {
      std::string slave = sim->openPty();
      ASSERT_FALSE(slave.empty());
      connection = "/COM5";
      // KELM_SERIAL_PORTS maps the name COM5 to the pty slave path for the child process only.
      env = "KELM_SERIAL_PORTS='COM5=" + slave + "'";
    } else {
      ASSERT_TRUE(sim->listenTcp("127.0.0.1", 0));
      connection = "/TCP127.0.0.1:" + std::to_string(sim->tcpPort());
    }
    ++next;
  }

  fs::path root;
  std::unique_ptr<ControllerSim> sim;
  std::string connection;
  std::string env;
};

TEST_P(FilelinkEndToEnd, OperationsPrintAndExit) {
  std::ofstream(root / "pc" / "a.txt") << "first file";
  std::ofstream(root / "pc" / "b.txt") << std::string(3000, 'b');
  std::ofstream(root / "pc" / "c.txt") << "third";
  // A 61-character file name, which the table expects /put to refuse with code 111.
  std::ofstream(root / "pc" / (std::string(61, 'n'))) << "long";
  std::ofstream(root / "plc" / "dirname") << "clashes with a PC folder";
  Faults faults;
  // GetTime is rejected, and writes of b.txt are never acknowledged, so b.txt is the file that
  // fails in the put row.
  faults.rejected = {"GetTime"};
  faults.unacknowledgedWrites = {"b.txt"};
  sim->setFaults(faults);
  const std::string out = (root / "pc" / "out").string();
  const std::string info =
      "KELM controller simulator\r\nMODEL CTR 720\r\nFirmware 2.1.0\r\n"
      "Need Target version 2.1.0\r\n";
  // Rows run in order and depend on one another: the put leaves a.txt (10 bytes) and c.txt (5),
  // the listing adds dirname (24) for 39 bytes, the get copies a.txt and c.txt, and /del removes
  // a.txt.
  const Row rows[] = {
      {{"/info"}, info, 0},
      {{"/put", "a.txt", "b.txt", "c.txt"},
       "Загружаем a.txt: .ok\nЗагружаем b.txt: \nОшибка при посылке 'b.txt: 120\n"
       "Загружаем c.txt: .ok\n",
       120},
      {{"/dir"},
       "a.txt                                    10\r\nc.txt                                     "
       "5\r\n"
       "dirname                                  24\r\n3 file(s), 39 bytes\r\n",
       0},
      {{"/FLDR" + out + "/", "/get", "a.txt", "c.txt"},
       "Принимаем a.txt: .ok\nПринимаем c.txt: .ok\n",
       0},
      {{"/get", "/FLDR" + out, "x", "/get"},
       "Принимаем x: \nОшибка при приеме 'x': 120\n"
       "Принимаем /get: \nОшибка при приеме '/get': 120\n",
       120},
      {{"/FLDR" + out, "/get", "dirname"},
       "Принимаем dirname: .ok\nНевозможно записать файл на ПК: " + out + "/dirname\n",
       130},
      {{"/put", "missing.txt"}, "\nОшибка при посылке 'missing.txt: 110\n", 110},
      // A folder cannot be read as a file: that file fails, the next goes on.
      {{"/put", "out", "c.txt"}, "\nОшибка при посылке 'out: 110\nЗагружаем c.txt: .ok\n", 110},
      {{"/put", "a\u4e2db.txt"},
       "\nошибка: имя файла содержит символы, которых нет в кодировке Windows-1251: "
       "a\u4e2db.txt\n",
       200},
      {{"/put", std::string(61, 'n')},
       "\nОшибка при посылке '" + std::string(61, 'n') + ": 111\n",
       111},
      {{"/del", "a.txt", "a.txt"},
       "Удаление файла a.txt\nУдаление файла a.txt\nОшибка: невозможно удалить файл\n",
       112},
      {{"/CMD:SetIP 10.0.0.9"}, "OK", 0},
      {{"/CMD:Format C:"}, "Error in command!", 0},
      {{"/CMD:GetTime"}, "Ошибка при выполнении операции: 140\n", 140},
  };
  // The connection option goes first, then the row's arguments; the joined text labels any
  // failure.
  for (const auto& row : rows) {
    std::vector<std::string> args{connection};
    args.insert(args.end(), row.args.begin(), row.args.end());
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    RunResult r = runFilelink(root / "pc", env, args);
    EXPECT_EQ(r.printed, row.printed) << joined;
    EXPECT_EQ(r.exitCode, row.exitCode) << joined;
  }
  // Checks what the rows left behind: both fetched copies in out, c.txt still on the controller,
  // a.txt deleted there.
  EXPECT_EQ(readText(root / "pc" / "out" / "a.txt"), "first file");
  EXPECT_EQ(readText(root / "pc" / "out" / "c.txt"), "third");
  EXPECT_EQ(readText(root / "plc" / "c.txt"), "third");
  EXPECT_FALSE(fs::exists(root / "plc" / "a.txt"));
}

// One corrupted checksum and one lost acknowledgement must both be recovered; the put run must
// print the second answer to the repeated data packet.
TEST_P(FilelinkEndToEnd, ChecksumErrorAndLostAcknowledgementAreRecovered) {
  std::ofstream(root / "pc" / "w.bin") << std::string(2000, 'w');
  Faults faults;
  faults.corruptChecksums = 1;
  faults.dropAcks = 1;
  sim->setFaults(faults);
  RunResult r = runFilelink(root / "pc", env, {connection, "/info"});
  EXPECT_EQ(r.exitCode, 0) << r.printed;
  r = runFilelink(root / "pc", env, {connection, "/put", "w.bin"});
  EXPECT_EQ(r.exitCode, 0) << r.printed;
  EXPECT_NE(r.printed.find("[ ош.№2, type=10. a=5555]"), std::string::npos) << r.printed;
  EXPECT_EQ(readText(root / "plc" / "w.bin"), std::string(2000, 'w'));
}

// Names the two instances Tcp and Pty in test output.
INSTANTIATE_TEST_SUITE_P(Links, FilelinkEndToEnd, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Pty" : "Tcp"; });

// With nothing answering a TCP port, or a serial name mapped to a device that does not exist, both
// runs end with code 100, printed differently for /info and /get.
TEST(FilelinkNoController, LinkThatCannotOpen) {
  const char* tmp = std::getenv("KELM_TEST_TMP");
  const kelm::testing::UnansweredPort nobody;
  ASSERT_NE(nobody.port(), 0);
  RunResult r = runFilelink(tmp ? tmp : "/tmp", "",
                            {"/TCP127.0.0.1:" + std::to_string(nobody.port()), "/info"});
  EXPECT_EQ(r.printed, "Ошибка при выполнении операции: 100\n");
  EXPECT_EQ(r.exitCode, 100);
  r = runFilelink(tmp ? tmp : "/tmp", "KELM_SERIAL_PORTS='COM9=/nonexistent/tty'",
                  {"/COM9", "/get", "a"});
  EXPECT_EQ(r.printed, "\nОшибка при приеме 'a': 100\n");
  EXPECT_EQ(r.exitCode, 100);
}

}  // namespace
}  // namespace kelm::sim::controller
