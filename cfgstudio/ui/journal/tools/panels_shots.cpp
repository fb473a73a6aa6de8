// cfgstudio-panels-shots DIR: opens CfgStudio's console and event journal
// against the controller simulator (in this process, over TCP on loopback)
// and saves pictures of the console, the journal and its filter window into
// DIR. Needs a display: run it under xvfb-run. Everything it touches lives
// in a temporary folder.
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cfgstudio/ui/console/console_dialog.h"
#include "cfgstudio/ui/journal/filter_dialog.h"
#include "cfgstudio/ui/journal/journal_table_model.h"
#include "cfgstudio/ui/journal/journal_window.h"
#include "cfgstudio/ui/journal/tests/loopback_opener.h"
#include "platform/text/codepage.h"
#include "platform/ui/fake_prompt.h"
#include "sim/controller/controller_sim.h"

namespace fs = std::filesystem;
namespace cfgui = kelm::cfgstudio::ui;
namespace journal = kelm::cfgstudio::journal;

namespace {

// A day of a controller's life as its journal records it.
constexpr const char* kDemoJournal[] = {
    "2024.03.11 08:00:02 # 18 Power up",
    "2024.03.11 08:00:03 # 17 Check OK",
    "2024.03.11 08:00:05 # 0 Старт ПЛК",
    "2024.03.11 08:00:06 # 2 Конфигурация DEFAULT.PRG загружена",
    "2024.03.11 08:00:06 # 3 Module not found: AO2 (слот 6)",
    "2024.03.11 09:14:27 # 9 Канал AI4:3 вне диапазона",
    "2024.03.11 11:42:10 # 8 Ошибка файловой системы: мало места",
    "2024.03.11 13:05:51 # 13 Перезапуск по охранному таймеру",
    "2024.03.11 13:05:53 # 0 Старт ПЛК",
    "2024.03.11 17:30:00 # 2 Время установлено по команде SetTime",
    "2024.03.11 18:02:44 # 1 Остановка ПЛК",
};

// Pumps the Qt event loop until done() holds, waiting up to 50 ms for new events on each pass. It
// gives up and returns false once more than 60000 ms have passed, so a window that never connects
// or shows cannot hang the run.
bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

// Enters a command the way a user would: the text goes into the console's command line and a
// Return press is delivered to it directly through sendEvent, not queued.
void typeLine(cfgui::ConsoleDialog& console, const QString& line) {
  QLineEdit* edit = console.commandLine()->lineEdit();
  edit->setText(line);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(edit, &press);
}

// Processes pending events first so the widget is painted in its current state, then grabs it and
// writes the image to path. A failure is reported on stderr and makes this return false.
bool save(QWidget& widget, const fs::path& path) {
  QCoreApplication::processEvents();
  const bool saved = widget.grab().save(QString::fromStdString(path.string()));
  if (!saved) std::fprintf(stderr, "cannot save %s\n", path.c_str());
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument is required. "--help" prints the usage to stdout and exits with 0; a
  // wrong argument count prints it to stderr and exits with 2.
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fputs("usage: cfgstudio-panels-shots DIR   (under xvfb-run)\n",
               argc == 2 ? stdout : stderr);
    return argc == 2 ? 0 : 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  // The temporary folder is named after the process id, so two runs at once do not share a
  // controller folder or a registry folder.
  const fs::path root = fs::temp_directory_path() / ("cfgstudio-shots-" + std::to_string(getpid()));
  fs::create_directories(root / "controller");
  fs::create_directories(root / "registry");
  ::setenv("KELM_REGISTRY_DIR", (root / "registry").c_str(), 1);
  {
    // Each demo line is converted from UTF-8 to code page 1251 and ended with CR LF. The file is
    // opened in binary so the line ends are written as given. The inner scope closes the file
    // before the simulator starts.
    std::ofstream log(root / "controller" / "log.txt", std::ios::binary);
    for (const char* line : kDemoJournal) {
      log << kelm::text::fromUtf8(line, kelm::text::Codepage::Cp1251) << "\r\n";
    }
  }

  kelm::sim::controller::ControllerOptions options;
  options.folder = root / "controller";
  options.model = "КТР720";
  kelm::sim::controller::ControllerSim sim(options);
  // Asks to listen on port 0 and takes the port actually in use from tcpPort() for the opener.
  // Listening failure exits with 1 before any Qt object exists.
  if (!sim.listenTcp("127.0.0.1", 0)) return 1;
  const cfgui::LinkOpener opener = cfgui::loopbackOpener(sim.tcpPort());

  int result = 0;
  {
    // The application lives in its own scope, so every window and the prompt are destroyed before
    // the simulator stops and the folder is removed.
    QApplication app(argc, argv);
    kelm::ui::FakePrompt prompt;

    cfgui::ConsoleDialog console(opener, prompt);
    console.show();
    // No command is typed until the console's model reports a connection.
    if (!waitFor([&] { return console.model().connected(); })) {
      std::fputs("the console did not connect\n", stderr);
      result = 1;
    } else {
      typeLine(console, QStringLiteral("GetTime"));
      typeLine(console, QStringLiteral("SetTime 25:00:00"));
      typeLine(console, QStringLiteral("SetIP 192.168.1.100"));
      // The info answer must contain the model name given to the simulator. Because ||
      // short-circuits, the console picture is saved only when that name appears.
      console.infoButton()->click();
      if (!console.answerBox()->toPlainText().contains(QStringLiteral("КТР720")) ||
          !save(console, out / "cfgstudio-console.png")) {
        std::fputs("the console shows no controller information\n", stderr);
        result = 1;
      }
    }
    // The console dialog is closed before the journal window opens its own link through the same
    // opener.
    console.reject();

    journal::JournalWindow window(opener, prompt);
    // The journal is fetched before the window is shown. Its row count must equal the number of
    // demo lines, eleven here; otherwise no journal pictures are taken.
    if (!window.fetchAndLoad() ||
        window.rows().rowCount() != static_cast<int>(std::size(kDemoJournal))) {
      std::fputs("the journal was not listed\n", stderr);
      result = 1;
    } else {
      window.show();
      waitFor([&] { return window.isVisible(); });
      if (!save(window, out / "cfgstudio-journal.png")) result = 1;
      // keptFilter() is static state that FilterDialog is built from. Switching on time and type
      // filtering and unticking type 9 makes the picture show a filter that differs from the
      // default.
      journal::JournalWindow::keptFilter().byTime = true;
      journal::JournalWindow::keptFilter().byType = true;
      journal::JournalWindow::keptFilter().types[9] = false;
      journal::FilterDialog filter(journal::JournalWindow::keptFilter(), &window);
      filter.show();
      waitFor([&] { return filter.isVisible(); });
      if (!save(filter, out / "cfgstudio-journal-filter.png")) result = 1;
    }
    for (const auto& m : prompt.messages()) std::fprintf(stderr, "message: %s\n", m.text.c_str());
    // Any message that reached the fake prompt fails the run after it has been printed, so error
    // boxes nobody sees still count.
    if (!prompt.messages().empty()) result = 1;
  }
  sim.stop();
  fs::remove_all(root);
  return result;
}
