// The firmware update procedures end to end against the boot loader
// simulator on a pty, through the real termios port: the address read over
// the service channel, Reset into the boot loader, both boot loader passes
// and the kernel over XMODEM, the format question, and the data folder
// written back once the new kernel runs. Faults: NAK, CAN, silence, a
// prompt in other words, a controller without an address file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "fwupdate/link/address_file.h"
#include "fwupdate/link/procedures.h"
#include "platform/sysobj/virtual_clock.h"
#include "platform/text/read_all.h"
#include "platform/ui/fake_prompt.h"
#include "sim/bootloader/bootloader_device.h"
#include "sim/bootloader/bootloader_sim.h"

namespace kelm::sim::bootloader {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace kelm::fwupdate;

// startSim maps COM7 to the simulator's pty through KELM_SERIAL_PORTS, so the procedures reach it
// by this number.
constexpr int kPort = 7;

// A linear congruential step makes deterministic bytes, each taken from bits 16..23 of the state,
// so distinct seeds give distinct files.
Bytes pattern(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  for (auto& x : b) {
    seed = seed * 1103515245u + 12345u;
    x = static_cast<std::uint8_t>(seed >> 16);
  }
  return b;
}

void writeBytes(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text = kelm::text::readAll(in);
  return Bytes(text.begin(), text.end());
}

// Fills up to whole 128-byte blocks of 0x1A, always adding at least one byte. For example, 5000
// becomes 5120, and exactly 128 becomes 256.
Bytes padded(Bytes b) {
  b.resize((b.size() / 128 + 1) * 128, 0x1A);
  return b;
}

Bytes bytesOf(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Keeps every status and progress range, but only the last progress value.
class RecordingView final : public FlashView {
 public:
  void showStatus(const std::string& text) override { statuses.push_back(text); }
  void setProgressRange(int maximum) override { ranges.push_back(maximum); }
  void setProgress(int value) override { last = value; }
  std::vector<std::string> statuses;
  std::vector<int> ranges;
  int last = -1;
};

class FirmwareUpdate : public ::testing::Test {
 protected:
  // Each test gets its own root under KELM_TEST_TMP or /tmp, named after the test and wiped first.
  // The shipped and controller address files differ, so a test can tell which one ended up in the
  // program folder.
  void SetUp() override {
    const char* tmp = std::getenv("KELM_TEST_TMP");
    const fs::path root = fs::path(tmp != nullptr ? tmp : "/tmp") /
                          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root);
    program = root / "program";
    controllerFolder = root / "controller";
    fs::create_directories(controllerFolder);
    loader = pattern(5000, 1);
    kernel = pattern(70000, 2);
    writeBytes(program / "system/Floader.bin", loader);
    writeBytes(program / "system/Ethernet.bin", kernel);
    writeBytes(program / "data/DEFAULT.PRG", pattern(6000, 3));
    writeBytes(program / "data/config.txt", bytesOf("mode=1\r\n"));
    shippedAddress = bytesOf("EMAC=0A:0B:0C:0D:0E:0F\r\nIP=0A:00:00:01\r\n");
    writeBytes(program / "data/local_addres.dat", shippedAddress);
    controllerAddress = bytesOf("EMAC=00:11:22:33:44:55\r\nIP=C0:A8:00:01\r\n");
    writeBytes(controllerFolder / "local_addres.dat", controllerAddress);
  }

  void startSim(BootFaults faults = {}, bool inBootLoader = false) {
    BootOptions options;
    options.folder = controllerFolder;
    options.faults = faults;
    options.startInBootLoader = inBootLoader;
    sim = std::make_unique<BootloaderSim>(options);
    const std::string path = sim->start();
    ASSERT_FALSE(path.empty());
    ::setenv("KELM_SERIAL_PORTS", ("COM7=" + path).c_str(), 1);
  }

  // The address page's read (a second attempt on the virtual clock).
  bool readAddress(Outcome& read) {
    return readAddressFile(program, kPort, retryClock, nullptr, defaultServiceLinkFactory(), &read);
  }

  // Flashing waits on the system clock, unlike readAddress. The abort event is never set here.
  Outcome flash(bool format = false) {
    FlashJob job;
    job.folder = program;
    job.portNumber = kPort;
    job.format = format;
    job.controllerName = "CTR-7";
    FlashContext context{sysobj::systemClock(), prompt, view, &abort};
    return runFlashing(job, context);
  }

  fs::path program, controllerFolder;
  Bytes loader, kernel, shippedAddress, controllerAddress;
  std::unique_ptr<BootloaderSim> sim;
  sysobj::VirtualClock retryClock;
  ui::FakePrompt prompt;
  RecordingView view;
  sysobj::Event abort;
};

TEST_F(FirmwareUpdate, WholeProcedureRestoresTheDataFolder) {
  startSim();
  // Address page: the controller's file replaces the shipped one.
  Outcome read;
  ASSERT_TRUE(readAddress(read)) << read.where;
  EXPECT_EQ(readBytes(program / "data/local_addres.dat"), controllerAddress);
  EXPECT_FALSE(fs::exists(program / "data/.local_addres.part"));
  // The user corrects the IP address on the address page.
  const std::string edited =
      formatAddressFile({"00", "11", "22", "33", "44", "55"}, {192, 168, 0, 2});
  writeBytes(program / "data/local_addres.dat", bytesOf(edited));

  // The simulator must reach the boot loader before flashing starts; otherwise the procedure would
  // begin against the running kernel.
  sim->pressReset();
  ASSERT_TRUE(sim->waitForState("boot", 5000)) << sim->state();
  const Outcome o = flash();
  ASSERT_EQ(o.code, kSuccess) << o.where;

  const auto images = sim->images();
  // Each image is expected padded to whole blocks: the loader once per boot loader pass, then the
  // kernel.
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0], padded(loader));
  EXPECT_EQ(images[1], padded(loader));
  EXPECT_EQ(images[2], padded(kernel));
  EXPECT_EQ(sim->answers(), "bykn");
  EXPECT_FALSE(sim->formatted());
  EXPECT_EQ(sim->state(), "service");
  for (const char* name : {"DEFAULT.PRG", "config.txt", "local_addres.dat"}) {
    EXPECT_EQ(readBytes(controllerFolder / name), readBytes(program / "data" / name)) << name;
  }
  EXPECT_EQ(readBytes(controllerFolder / "local_addres.dat"), bytesOf(edited));
  const auto shown = prompt.messages();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].text, "Снимите джампер и нажмите OK!");
  EXPECT_EQ(shown[0].caption, "Обновления прошивки CTR-7");
  EXPECT_EQ(view.statuses.back(), "Идет запись файла: local_addres.dat");
  // DEFAULT.PRG's bar: 6000 / 128 + 1 steps.
  EXPECT_NE(std::find(view.ranges.begin(), view.ranges.end(), 47), view.ranges.end());
}

TEST_F(FirmwareUpdate, FormattingAndARefusedBlock) {
  BootFaults faults;
  // A refused block still ends in success, and the two bad pages reappear in the formatting
  // message. Starting in the boot loader skips the address read and Reset.
  faults.nakBlock = 5;
  faults.badPages = 2;
  startSim(faults, true);
  const Outcome o = flash(true);
  ASSERT_EQ(o.code, kSuccess) << o.where;
  const auto images = sim->images();
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[2], padded(kernel));
  EXPECT_EQ(sim->answers(), "byky");
  EXPECT_TRUE(sim->formatted());
  const auto shown = prompt.messages();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[2].text, "Форматирование завершено! Найдено 2 испорченной памяти!");
}

// One failing run: its faults, the expected code, and text the failure's description must contain.
struct FailureCase {
  const char* name;
  BootFaults faults;
  int code;
  const char* where;    // part of the failure's description
  const char* message;  // message box before the failure, or null
};

class FirmwareUpdateFails : public FirmwareUpdate,
                            public ::testing::WithParamInterface<FailureCase> {};

// Whatever the fault, DEFAULT.PRG must not reach the controller folder, i.e. no data is written
// back.
TEST_P(FirmwareUpdateFails, SaysWhatHappenedAndWritesNoData) {
  const FailureCase& c = GetParam();
  startSim(c.faults, true);
  const Outcome o = flash();
  EXPECT_EQ(o.code, c.code) << o.where;
  EXPECT_NE(o.where.find(c.where), std::string::npos) << o.where;
  const auto shown = prompt.messages();
  if (c.message != nullptr) {
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, c.message);
  } else {
    EXPECT_TRUE(shown.empty());
  }
  EXPECT_FALSE(fs::exists(controllerFolder / "DEFAULT.PRG"));
}

BootFaults canAt(int block) {
  BootFaults f;
  f.canBlock = block;
  return f;
}
BootFaults silent() {
  BootFaults f;
  f.silent = true;
  return f;
}
BootFaults wrongPrompt() {
  BootFaults f;
  f.wrongPrompt = true;
  return f;
}

// The lambda turns each case's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Faults, FirmwareUpdateFails,
    ::testing::Values(FailureCase{"Cancelled", canAt(2), kNotAcknowledged,
                                  "Floader.bin (first time): block 2", "Неизвестная ошибку!"},
                      FailureCase{"NoCcc", silent(), kNoAnswer, "\"CCC\"", nullptr},
                      FailureCase{"WrongPrompt", wrongPrompt(), kNoAnswer, "upload kernel ( K )",
                                  nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

// The simulator in process: COM7 is mapped to "sim:bootloader?...", so the
// procedures reach it through an in-memory port. The controller takes the
// address read as the user's Reset with the jumper set.
TEST_F(FirmwareUpdate, InProcessSimulatorThroughThePortMap) {
  // Registration makes "sim:bootloader?..." in the port map open an in-memory simulator instead of
  // a pty.
  registerBootloaderSimulator();
  const std::string options = "folder=" + controllerFolder.string() + "&bad-pages=3";
  ::setenv("KELM_SERIAL_PORTS", ("COM7=sim:bootloader?" + options).c_str(), 1);
  Outcome read;
  ASSERT_TRUE(readAddress(read)) << read.where;
  EXPECT_EQ(readBytes(program / "data/local_addres.dat"), controllerAddress);

  const Outcome o = flash(true);
  ASSERT_EQ(o.code, kSuccess) << o.where;
  // The images are looked up with the same options text that opened the port.
  const auto images = receivedImages(options);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0], padded(loader));
  EXPECT_EQ(images[1], padded(loader));
  EXPECT_EQ(images[2], padded(kernel));
  for (const char* name : {"DEFAULT.PRG", "config.txt", "local_addres.dat"}) {
    EXPECT_EQ(readBytes(controllerFolder / name), readBytes(program / "data" / name)) << name;
  }
  const auto shown = prompt.messages();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[2].text, "Форматирование завершено! Найдено 3 испорченной памяти!");
  // The new kernel runs: the address can be read again.
  EXPECT_TRUE(readAddress(read)) << read.where;
}

// Options the simulator refuses leave the port unopened; faults it is told
// to make end the procedure as on a real line.
TEST_F(FirmwareUpdate, InProcessSimulatorOptionsAndFaults) {
  registerBootloaderSimulator();
  // A bad value or an unknown option keeps the port from opening with no message, while can-block
  // ends in kNotAcknowledged after one message.
  const struct {
    std::string options;
    int code;
    const char* message;
  } cases[] = {
      {"boot&bad-pages=many", kPortNotOpened, nullptr},
      {"boot&colour=red", kPortNotOpened, nullptr},
      {"boot&can-block=2", kNotAcknowledged, "Неизвестная ошибку!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string name = "sim:bootloader?folder=" + controllerFolder.string() + "&" + c.options;
    ::setenv("KELM_SERIAL_PORTS", ("COM7=" + name).c_str(), 1);
    // Prompt messages accumulate across iterations, so each case counts from its own start.
    const std::size_t before = prompt.messages().size();
    EXPECT_EQ(flash().code, c.code);
    const auto shown = prompt.messages();
    if (c.message != nullptr) {
      ASSERT_EQ(shown.size(), before + 1);
      EXPECT_EQ(shown.back().text, c.message);
    } else {
      EXPECT_EQ(shown.size(), before);
    }
  }
  EXPECT_FALSE(fs::exists(controllerFolder / "DEFAULT.PRG"));
}

TEST_F(FirmwareUpdate, FailedAddressReadKeepsTheShippedFile) {
  // Without the controller's file the read fails. The virtual clock advancing at least 5000 ms
  // shows the retry happened, and the shipped file stays untouched.
  fs::remove(controllerFolder / "local_addres.dat");
  startSim();
  const auto before = retryClock.now();
  Outcome read;
  EXPECT_FALSE(readAddress(read));
  EXPECT_EQ(read.code, kIoFailed) << read.where;
  EXPECT_GE(retryClock.now() - before, std::chrono::milliseconds(5000));  // the second attempt
  EXPECT_EQ(readBytes(program / "data/local_addres.dat"), shippedAddress);
}

}  // namespace
}  // namespace kelm::sim::bootloader
