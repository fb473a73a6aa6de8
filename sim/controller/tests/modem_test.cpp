// The modem link (AT dialogue, four dial attempts, the call kept across
// operations) against the simulated modem on a pty.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "filelink/filelink_app.h"
#include "platform/serial/pty.h"
#include "platform/sysobj/clock.h"
#include "servicelink/serial_access.h"
#include "servicelink/service_channel.h"
#include "sim/controller/controller_sim.h"

namespace kelm::sim::controller {
namespace {

namespace sl = kelm::servicelink;
namespace fs = std::filesystem;

// start() builds a fresh folder, a simulator and a pty with the modem front end; tests that need
// no simulator skip it.
class ModemTest : public ::testing::Test {
 protected:
  void start(const ModemOptions& modem) {
    static int next = 1;
    const char* tmp = std::getenv("KELM_TEST_TMP");
    // The counter gives each test in the process its own folder (modem1, modem2, ...).
    folder = fs::path(tmp ? tmp : "/tmp") / ("modem" + std::to_string(next++));
    fs::remove_all(folder);
    fs::create_directories(folder / "plc");
    ControllerOptions options;
    options.folder = folder / "plc";
    sim = std::make_unique<ControllerSim>(options);
    ModemOptions m = modem;
    // The modem is always enabled and dials answer after 20 ms, whatever the caller passed.
    m.enabled = true;
    m.dialDelayMs = 20;
    path = sim->openPty(m);
    ASSERT_FALSE(path.empty());
  }

  std::unique_ptr<ControllerSim> sim;
  fs::path folder;
  std::string path;
  std::ostringstream out;
};

// When ATZ gets ERROR, Open fails, the modem is left unconnected and only the init dialogue is
// printed.
TEST_F(ModemTest, InitAnsweredWithError) {
  ModemOptions m;
  m.initAnswer = "ERROR";
  start(m);
  sl::GlobalModemObject modem(out);
  modem.setAnswerTimeouts(300, 300);
  sl::ModemAccess link(path, &modem);
  EXPECT_FALSE(link.Open());
  EXPECT_FALSE(modem.IsConnected());
  EXPECT_EQ(out.str(), "Инициализация модема: ATZ Модем: '..ERROR..'\nмодем не отвечает\n");
}

// A BUSY answer each time makes four attempts, each reported with code 100, before
// kModemNoConnection.
TEST_F(ModemTest, FourDialsWithoutConnect) {
  ModemOptions m;
  m.dialAnswer = "BUSY";
  start(m);
  sl::GlobalModemObject modem(out);
  modem.setAnswerTimeouts(300, 300);
  modem.setDialString("t555");
  modem.SetPortName(path);
  EXPECT_EQ(modem.Connect(), sl::kModemNoConnection);
  std::string expected = "Инициализация модема: ATZ Модем: '..OK..'\nOK\n";
  for (int attempt = 1; attempt <= 4; ++attempt) {
    expected += "Соединение. Попытка № " + std::to_string(attempt) +
                "\nМодем: '..BUSY..'\nНе удалось соединиться. Код ошибки: 100\n";
  }
  EXPECT_EQ(out.str(), expected);
  // The init string goes once; the port is reopened between dials.
  EXPECT_EQ(sim->modemLines(),
            (std::vector<std::string>{"ATZ", "ATDt555", "ATDt555", "ATDt555", "ATDt555"}));
}

// No simulator here: a thread on the pty master records exactly what the modem object sends and
// answers by hand.
TEST_F(ModemTest, CommandsEndWithLineFeedThenCarriageReturn) {
  int error = 0;
  auto pty = serial::Pty::create({}, &error);
  ASSERT_TRUE(pty) << error;
  sl::GlobalModemObject modem(out);
  modem.setDialString("p123");
  modem.setAnswerTimeouts(300, 300);
  modem.SetPortName(pty->path());
  ASSERT_TRUE(modem.Open());
  std::string received;
  std::thread answer([&] {
    char buffer[64];
    // "ATDp123\n\r" is 9 bytes, so reading stops once that many arrive or a read fails.
    while (received.size() < 9) {
      ssize_t n = ::read(pty->master(), buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    // sizeof - 1 leaves out the string's terminating NUL.
    const char reply[] = "\r\nCONNECT 9600\r\n";
    (void)!::write(pty->master(), reply, sizeof reply - 1);
  });
  EXPECT_EQ(modem.Dial(1), 0);
  answer.join();
  EXPECT_EQ(received, "ATDp123\n\r");
  EXPECT_EQ(modem.lastAnswer(), "\r\nCONNECT 9600\r\n");
  EXPECT_EQ(out.str(), "Соединение. Попытка № 1\nМодем: '..CONNECT 9600..'\nok\n");
}

// failDials=1 makes the first dial fail and the second connect; both files then go over that one
// call.
TEST_F(ModemTest, OneCallServesEveryFileOfARun) {
  ModemOptions m;
  m.failDials = 1;
  start(m);
  std::ofstream(folder / "a.txt") << "alpha";
  std::ofstream(folder / "b.txt") << "beta";
  ::setenv("KELM_SERIAL_PORTS", ("COM6=" + path).c_str(), 1);
  filelink::CfilelinkApp app(out);
  app.modem().setAnswerTimeouts(300, 300);
  // /INITATZ0 replaces the init string, which modemLines shows as ATZ0.
  int code = app.Run(
      {"/COM6", "/DIALp123", "/INITATZ0", "/FLDR" + folder.string(), "/put", "a.txt", "b.txt"});
  EXPECT_EQ(code, 0) << out.str();
  EXPECT_EQ(sim->modemLines(), (std::vector<std::string>{"ATZ0", "ATDp123", "ATDp123"}));
  EXPECT_NE(out.str().find("Соединение. Попытка № 2\nМодем: '..CONNECT 115200..'\nok\n"
                           "Cоединение установленно\nЗагружаем a.txt: .ok\nЗагружаем b.txt: .ok\n"),
            std::string::npos)
      << out.str();
  // The call stays up after Run returns.
  EXPECT_TRUE(app.modem().IsConnected());

  // Closing and opening the link again sends nothing to the modem.
  sl::ServiceChannel channel(std::make_unique<sl::ModemAccess>(path, &app.modem()), out,
                             sysobj::systemClock());
  EXPECT_EQ(channel.ExecuteCommand("PLCInfo"), sl::kOk);
  EXPECT_EQ(channel.ExecuteCommand("filedir"), sl::kOk) << out.str();
  EXPECT_NE(channel.replyText().find("b.txt"), std::string::npos);
  // Still three lines: a new ModemAccess on a connected modem sends no AT commands.
  EXPECT_EQ(sim->modemLines().size(), 3u);
  ::unsetenv("KELM_SERIAL_PORTS");
}

}  // namespace
}  // namespace kelm::sim::controller
