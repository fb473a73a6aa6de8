// rs485opc-shots DIR: shows rs485opc's configuration window with a sample
// line and saves a picture of it into DIR (rs485opc-config.png). Needs a
// display: run it under xvfb-run. Its settings live in a temporary folder.
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ui/fake_prompt.h"
#include "platform/ui/qt/qt_prompt.h"
#include "rs485opc/ui/config_dialog.h"

namespace fs = std::filesystem;
using namespace kelm;
using namespace kelm::rs485;

namespace {

_DriverCfg sampleConfiguration() {
  _DriverCfg cfg;
  _OneLineCfg& line = cfg.lines[0];
  line.used = 1;
  line.speed = 2;  // 9600
  line.dataBits = 1;
  line.period = 2000;
  line.isRadio = 1;
  line.addTimeout = 150;
  line.devices[0] = {0, 0, 0};      // DV101 at 0..7
  line.devices[1] = {0, 8, 5};      // DV106 v1.0015 at 8..9
  line.devices[2] = {0, 12, 3};     // DV104
  line.devices[3] = {1, 1000, 30};  // UX4M - DV117, 11-bit
  line.devices[4] = {0, 16, 17};    // DV112
  cfg.lines[2].used = 1;
  return cfg;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fputs("usage: rs485opc-shots DIR   (under xvfb-run)\n", argc == 2 ? stdout : stderr);
    return argc == 2 ? 0 : 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  const fs::path root = fs::temp_directory_path() / ("rs485opc-shots-" + std::to_string(getpid()));
  fs::create_directories(root / "registry");
  fs::create_directories(out);
  ::setenv("KELM_REGISTRY_DIR", (root / "registry").c_str(), 1);

  QApplication app(argc, argv);
  ui::installTranslations(app);
  ui::FakePrompt prompt;
  ConfigModel model(sampleConfiguration(), [](int n) { return n <= 4; });
  ConfigDialog dialog(model, prompt);
  dialog.setVersion("3.2.1");
  if (!dialog.start()) return 1;
  dialog.resize(760, 640);
  dialog.show();

  int result = 1;
  QTimer::singleShot(500, &dialog, [&] {
    const fs::path picture = out / "rs485opc-config.png";
    result = dialog.grab().save(QString::fromStdString(picture.string())) ? 0 : 1;
    std::fprintf(stderr, "%s %s\n", picture.c_str(), result == 0 ? "saved" : "not saved");
    app.quit();
  });
  app.exec();
  fs::remove_all(root);
  return result;
}
