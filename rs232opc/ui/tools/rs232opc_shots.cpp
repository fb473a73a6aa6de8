// rs232opc-shots DIR: opens the configuration window over sample settings
// (its registry in a temporary folder) and saves pictures of it into DIR:
// rs232opc-window.png (a used port with instruments of every list) and
// rs232opc-window-unused.png (a port not in use). Needs a display: run it
// under xvfb-run.
#include <unistd.h>

#include <QApplication>
#include <QTabBar>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ui/fake_prompt.h"
#include "rs232opc/ui/config_window.h"

namespace fs = std::filesystem;
using namespace kelm;
using namespace kelm::rs232;

namespace {

Settings sample() {
  Settings s;
  PortSettings& p = s.ports[1];  // COM2
  p.used = true;
  p.restarts = 2;
  p.period = 2000;
  const int types[kChannelsPerPort] = {1, 5, 3, 12, 14, 8, 0, 0};
  const int speeds[kChannelsPerPort] = {5, 0, 0, 3, 1, 0, 0, 0};
  for (int c = 0; c < kChannelsPerPort; ++c)
    p.channels[static_cast<std::size_t>(c)] = {types[c], speeds[c], 1};
  return s;
}

bool save(QWidget& w, const fs::path& path) {
  const bool ok = w.grab().save(QString::fromStdString(path.string()));
  std::fprintf(stderr, "%s %s\n", ok ? "saved" : "could not save", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fputs("usage: rs232opc-shots DIR   (under xvfb-run)\n", argc == 2 ? stdout : stderr);
    return argc == 2 ? 0 : 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  const fs::path root = fs::temp_directory_path() / ("rs232opc-shots-" + std::to_string(getpid()));
  fs::create_directories(root / "registry");
  fs::create_directories(out);
  ::setenv("KELM_REGISTRY_DIR", (root / "registry").c_str(), 1);

  QApplication app(argc, argv);
  ui::FakePrompt prompt;
  ConfigModel model(sample(), [](int n) { return n <= 4; });
  ConfigWindow window(model, prompt, "3.2.1");
  window.show();
  window.tabs()->setCurrentIndex(1);
  QApplication::processEvents();
  bool ok = window.currentPort() == 2 && save(window, out / "rs232opc-window.png");
  window.tabs()->setCurrentIndex(0);
  QApplication::processEvents();
  ok = ok && window.currentPort() == 1 && save(window, out / "rs232opc-window-unused.png");
  // Nothing was edited: "Выход" closes without a question.
  ok = ok && window.requestExit() && prompt.messages().empty();

  std::error_code ec;
  fs::remove_all(root, ec);
  return ok ? 0 : 1;
}
