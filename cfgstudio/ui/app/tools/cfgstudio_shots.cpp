// cfgstudio-shots DIR: runs CfgStudio's start dialog and main window against
// the simulated controller (in this process, on 127.0.0.1) with the fixture
// target, and saves pictures of the start dialog and of the main window with
// the tree and an open value editor into DIR. Needs a display: run it under
// xvfb-run. Everything it touches lives in a temporary folder.
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <cstdio>
#include <fstream>

#include "cfgstudio/testdata/prg_builder.h"
#include "cfgstudio/ui/app/main_window.h"
#include "cfgstudio/ui/start/start_dialog.h"
#include "platform/ui/fake_prompt.h"
#include "platform/ui/qt/qt_prompt.h"
#include "sim/controller/controller_sim.h"

namespace fs = std::filesystem;
using namespace kelm;
namespace cfgui = kelm::cfgstudio::ui;

namespace {

bool save(QWidget& w, const fs::path& path) {
  QApplication::processEvents();
  const bool ok = w.grab().save(QString::fromStdString(path.string()));
  std::fprintf(stderr, "%s: %s\n", path.c_str(), ok ? "saved" : "NOT saved");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fputs("usage: cfgstudio-shots DIR   (under xvfb-run)\n", argc == 2 ? stdout : stderr);
    return argc == 2 ? 0 : 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  const fs::path root = fs::temp_directory_path() / ("cfgstudio-shots-" + std::to_string(getpid()));
  const fs::path plc = root / "plc", pc = root / "pc", files = root / "files";
  fs::create_directories(root / "registry");
  fs::create_directories(plc);
  fs::create_directories(files);
  fs::create_directories(pc / "Targets" / "КТР720" / "v2");
  fs::copy(cfgstudio::testdata::fixtureTargetFolder(), pc / "Targets" / "КТР720" / "v2" / "ctr",
           fs::copy_options::recursive);
  ::setenv("KELM_REGISTRY_DIR", (root / "registry").c_str(), 1);
  std::ofstream(plc / "DEFAULT.PRG", std::ios::binary) << cfgstudio::testdata::fixturePrg();

  sim::controller::ControllerOptions options;
  options.folder = plc;
  options.typeCode = cfgstudio::testdata::kFixtureTypeCode;
  sim::controller::ControllerSim sim(options);
  if (!sim.listenTcp("127.0.0.1", 0)) return 1;

  int result = 1;
  {
    QApplication app(argc, argv);
    ui::installTranslations(app);
    ui::FakePrompt prompt;  // message boxes are answered OK at once and listed below
    cfgui::StartDialog start(prompt, {pc, files, sim.tcpPort(), {}});
    start.tcpButton()->setChecked(true);
    const char* address[] = {"127", "0", "0", "1"};
    for (int i = 0; i < 4; ++i) start.addressField(i)->setText(address[i]);
    start.show();
    const bool startShot = save(start, out / "cfgstudio-start.png");
    start.connectButton()->click();
    if (start.result() == QDialog::Accepted) {
      cfgui::Session session{start.read().identity, std::move(start.read().catalogue),
                             start.opener(), files};
      cfgui::MainWindow window(prompt, std::move(session), {}, {});
      window.resize(1100, 520);
      window.show();
      QTreeView* view = window.treeView();
      const QModelIndex rootIndex = view->model()->index(0, 0);
      view->edit(view->model()->index(0, 1, rootIndex));  // the cycle time's editor
      if (auto* field = view->viewport()->findChild<QLineEdit*>("valueField"))
        field->setText("250");
      if (save(window, out / "cfgstudio-main.png") && startShot) result = 0;
    }
    for (const auto& m : prompt.messages()) std::fprintf(stderr, "message: %s\n", m.text.c_str());
  }
  sim.stop();
  fs::remove_all(root);
  return result;
}
