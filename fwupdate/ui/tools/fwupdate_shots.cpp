// fwupdate-shots DIR: runs FwUpdate's pages against the boot loader
// simulator (in this process, on a pty) and saves pictures of the flashing
// page and the final page into DIR. Needs a display: run it under
// xvfb-run. Everything it touches lives in a temporary folder.
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "fwupdate/ui/update_wizard.h"
#include "platform/text/read_all.h"
#include "platform/ui/fake_prompt.h"
#include "sim/bootloader/bootloader_sim.h"

namespace fs = std::filesystem;
using namespace kelm;
using namespace kelm::fwupdate;

namespace {

// Creates any missing parent folders and writes the bytes unchanged.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Deterministic contents from (i*37)>>2 cut to a char, followed by tail; the same n always gives
// the same bytes, so the restored DEFAULT.PRG can be compared with image(3000) at the end.
std::string image(std::size_t n, const std::string& tail = {}) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37) >> 2);
  return s + tail;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fputs("usage: fwupdate-shots DIR   (under xvfb-run)\n", argc == 2 ? stdout : stderr);
    return argc == 2 ? 0 : 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  // The process id in the name keeps simultaneous runs apart.
  const fs::path root = fs::temp_directory_path() / ("fwupdate-shots-" + std::to_string(getpid()));
  const fs::path program = root / "program", controller = root / "controller";
  fs::create_directories(root / "registry");
  ::setenv("KELM_REGISTRY_DIR", (root / "registry").c_str(), 1);
  write(program / "system/Floader.bin", image(9000));
  // The kernel image ends with the text "Target version 2.1.0".
  write(program / "system/Ethernet.bin", image(180000, "Target version 2.1.0 \n"));
  write(program / "data/DEFAULT.PRG", image(3000));
  write(program / "data/local_addres.dat", "EMAC=00:00:00:00:00:00\r\nIP=0A:00:00:01\r\n");
  // The simulated controller has its own address file, different from the program's, so the read
  // on the address page has something to bring over.
  write(controller / "local_addres.dat", "EMAC=00:1A:4B:22:07:5C\r\nIP=C0:A8:01:64\r\n");

  sim::bootloader::BootOptions options;
  options.folder = controller;
  options.restartMs = 1500;  // slow enough to see the bar move
  sim::bootloader::BootloaderSim sim(options);
  const std::string pty = sim.start();
  // An empty pty path means the simulator did not start; the run fails with 1.
  if (pty.empty()) return 1;
  ::setenv("KELM_SERIAL_PORTS", ("COM3=" + pty).c_str(), 1);

  QApplication app(argc, argv);
  ui::FakePrompt prompt;  // message boxes are answered OK at once
  PageFlow flow({"CTR-720", "2.4"}, std::string("2.1.0"));
  flow.setPorts({"COM1", "COM3"});
  UpdateWizard wizard(std::move(flow), program, realBackend(program), prompt);
  wizard.show();

  int result = 1;
  bool flashingShot = false;
  // Every 50 ms the timer acts as the user for the page now shown; clicks happen only on enabled
  // buttons, so repeated ticks on one page are harmless.
  QTimer driver;
  int lastPage = -1;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (wizard.flow().page() != lastPage) {
      lastPage = wizard.flow().page();
      std::fprintf(stderr, "page %d\n", lastPage);
    }
    auto click = [&](int b) {
      if (wizard.button(b)->isEnabled()) wizard.button(b)->click();
    };
    switch (wizard.flow().page()) {
      case kWelcomePage:
        click(UpdateWizard::kNextButton);
        break;
      case kPortPage:
        wizard.portList()->setCurrentIndex(1);
        click(UpdateWizard::kNextButton);
        break;
      case kAddressPage:
        if (wizard.button(UpdateWizard::kNextButton)->isEnabled()) {
          // Next is enabled only after the address read has finished, so Reset is pressed once, at
          // that moment.
          sim.pressReset();  // the user sets the jumper and presses Reset
          click(UpdateWizard::kNextButton);
        }
        break;
      case kJumperPage:
        // Moves on only once the simulator's state begins with "boot".
        if (sim.state().rfind("boot", 0) == 0) click(UpdateWizard::kNextButton);
        break;
      case kFlashingPage:
        // The flashing shot is taken once, when the bar reaches 60; flashingShot becomes true only
        // if the picture was saved.
        if (!flashingShot && wizard.progress()->value() >= 60) {
          flashingShot =
              wizard.grab().save(QString::fromStdString((out / "fwupdate-flashing.png").string()));
        }
        break;
      case kFinalPage:
        driver.stop();
        // The run succeeds only if both pictures were saved.
        if (wizard.grab().save(QString::fromStdString((out / "fwupdate-final.png").string())) &&
            flashingShot) {
          result = 0;
        }
        app.quit();
        break;
    }
  });
  driver.start(50);
  // After 180 s the application quits regardless; result then stays 1 unless the final page was
  // reached.
  QTimer::singleShot(180000, &app, [&] { app.quit(); });
  app.exec();
  wizard.hide();
  sim.stop();
  for (const auto& m : prompt.messages()) std::fprintf(stderr, "message: %s\n", m.text.c_str());
  std::fprintf(stderr, "boot loader answers: %s, state: %s\n", sim.answers().c_str(),
               sim.state().c_str());
  // The run counts only when the controller really went through it all.
  std::ifstream restored(controller / "DEFAULT.PRG", std::ios::binary);
  const std::string got = kelm::text::readAll(restored);
  // Pictures alone are not enough: the simulator's answers must be "bykn", its state must be
  // "service", and DEFAULT.PRG must come back byte for byte.
  if (sim.answers() != "bykn" || sim.state() != "service" || got != image(3000)) {
    std::fprintf(stderr, "the controller did not end up updated\n");
    result = 1;
  }
  // Removes the registry, program and controller folders.
  fs::remove_all(root);
  return result;
}
