// The journal window against the simulated controller over TCP: fetching
// "log.txt", the two columns, reading errors, the filter window's three
// buttons, printing to PDF (pages read back with poppler) and saving a copy.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QListWidget>
#include <QMenu>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cfgstudio/model/config_store.h"
#include "cfgstudio/ui/journal/filter_dialog.h"
#include "cfgstudio/ui/journal/journal_table_model.h"
#include "cfgstudio/ui/journal/journal_window.h"
#include "cfgstudio/ui/journal/tests/loopback_opener.h"
#include "platform/ui/fake_prompt.h"
#include "sim/controller/controller_sim.h"
#include "tests/support/qt_test_main.h"

namespace cfgui = kelm::cfgstudio::ui;
namespace journal = kelm::cfgstudio::journal;
namespace model = kelm::cfgstudio::model;
namespace simc = kelm::sim::controller;
namespace fs = std::filesystem;
using kelm::ui::FakePrompt;

namespace {

// Makes a fresh, empty folder per name under KELM_TEST_TMP or /tmp, so each test starts without
// leftovers from an earlier run.
fs::path scratch(const std::string& name) {
  const char* tmp = std::getenv("KELM_TEST_TMP");
  const fs::path p = fs::path(tmp != nullptr ? tmp : "/tmp") / "journal" / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

cfgui::LinkOpener openerFor(std::uint16_t port) {
  return cfgui::loopbackOpener(port);
}

// Runs `act` on the modal window of type T once it is open, while the
// caller's own modal loop runs.
template <class T>
void whenModal(std::function<void(T&)> act) {
  // A polling timer is used because the modal window exists only after the code under test enters
  // its own exec loop. Each 10 ms tick checks the active modal widget. On a match the timer stops,
  // schedules its own deletion and runs act exactly once.
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(*window);
    }
  });
  timer->start();
}

// Reads a cell through the model as display text, the way a view would.
QString cell(const journal::JournalWindow& w, int row, int column) {
  return w.rows().data(w.rows().index(row, column), Qt::DisplayRole).toString();
}

// "2020.01.01 10:MM:SS # code row N", one line a minute from 10:00:00.
std::string madeJournal(int rows, int code = 2) {
  std::string text;
  for (int i = 1; i <= rows; ++i) {
    char line[80];
    // For i = 61 the line is "2020.01.01 11:01:00 # 2 row 61", and for i = 120 it is "12:00:00".
    // The hour wraps with % 14, so it stays between 10 and 23.
    std::snprintf(line, sizeof line, "2020.01.%02d %02d:%02d:00 # %d row %d\r\n", 1 + i / 1440,
                  10 + (i % 1440) / 60 % 14, i % 60, code, i);
    text += line;
  }
  return text;
}

// Runs a shell command and returns everything it wrote to standard output. A command that cannot
// start gives an empty string, and the exit status is not checked.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// An unset variable gives an empty path, which printsFiftyRowsAPage treats as a failed
// precondition.
std::string tool(const char* name) {
  const char* path = std::getenv(name);
  return path != nullptr ? path : "";
}

}  // namespace

class JournalWindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<simc::ControllerSim> sim_;
  fs::path plc_;

  void startController(bool withJournal) {
    // Each start gets a fresh controller folder for the simulator to serve files from. Port 0 lets
    // the system choose the port, which tests read back through tcpPort.
    plc_ = scratch("plc");
    if (withJournal) {
      const char* fixture = std::getenv("KELM_CFG_JOURNAL_FIXTURE");
      QVERIFY(fixture != nullptr);
      fs::copy_file(fixture, plc_ / "log.txt");
    }
    simc::ControllerOptions options;
    options.folder = plc_;
    sim_ = std::make_unique<simc::ControllerSim>(options);
    QVERIFY(sim_->listenTcp("127.0.0.1", 0));
  }

 private slots:
  // The filter is a static kept across windows, so it is reset before each test to keep the tests
  // independent.
  void init() { journal::JournalWindow::keptFilter() = model::JournalFilter(); }
  // Each test drops its simulator, and the next startController makes a new one.
  void cleanup() { sim_.reset(); }

  void fetchListsTheControllersJournal() {
    startController(true);
    FakePrompt prompt;
    journal::JournalWindow w(openerFor(sim_->tcpPort()), prompt);
    QVERIFY(w.fetchAndLoad());
    QCOMPARE(w.windowTitle(), QStringLiteral("Журнал системы"));
    QCOMPARE(w.rows().rowCount(), 5);
    QCOMPARE(w.rows().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("Время"));
    QCOMPARE(w.rows().headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("Событие"));
    // The time column holds the text before the separator, and the event text keeps its leading
    // blank.
    QCOMPARE(cell(w, 0, 0), QStringLiteral("2007.05.12 10:22:33"));
    QCOMPARE(cell(w, 0, 1), QStringLiteral(" Старт ПЛК"));
    // The last line has no line end and ends in "я" (0xFF in Windows-1251).
    QCOMPARE(cell(w, 4, 1), QStringLiteral(" Остановка ПЛК я"));
    QVERIFY(prompt.messages().empty());
    // The filter's range spans the journal.
    QCOMPARE(journal::JournalWindow::keptFilter().from,
             (model::JournalTime{2007, 5, 12, 10, 22, 33}));
    QCOMPARE(journal::JournalWindow::keptFilter().to, (model::JournalTime{2007, 5, 13, 8, 0, 2}));

    w.show();
    QTRY_VERIFY(w.isVisible());
    const int width = w.list()->viewport()->width();
    // Column 0 must be a third of the viewport, allowing one pixel for rounding.
    QVERIFY(std::abs(w.list()->columnWidth(0) - width / 3) <= 1);
    // The menu has three entries: print, a separator and filter.
    QCOMPARE(w.popupMenu()->actions().size(), 3);
    QCOMPARE(w.printAction()->text(), QStringLiteral("Печать"));
    QVERIFY(w.popupMenu()->actions()[1]->isSeparator());
    QCOMPARE(w.filterAction()->text(), QStringLiteral("Фильтрация..."));
  }

  void controllerWithoutJournalIsTold() {
    startController(false);
    FakePrompt prompt;
    journal::JournalWindow w(openerFor(sim_->tcpPort()), prompt);
    // With no log.txt on the controller the fetch fails, and the user is told exactly once with an
    // error box.
    QVERIFY(!w.fetchAndLoad());
    QCOMPARE(prompt.messages().size(), std::size_t{1});
    QCOMPARE(prompt.lastText(), std::string("Не найдет log файл."));
    QCOMPARE(prompt.messages()[0].caption, std::string("Ошибка"));
    QCOMPARE(prompt.messages()[0].icon, kelm::ui::Icon::Error);
  }

  void cancelledFetchEndsQuietly() {
    startController(true);
    simc::Faults faults;
    faults.silentRequests = 1000;  // the controller never answers
    sim_->setFaults(faults);
    FakePrompt prompt;
    journal::JournalWindow w(openerFor(sim_->tcpPort()), prompt);
    bool cancelled = false;
    // Once the progress window is modal, this clicks its only button. The click sets the abort
    // event, so the fetch returns Cancelled and nothing is told.
    whenModal<QProgressDialog>([&](QProgressDialog& progress) {
      QCOMPARE(progress.windowTitle(), QStringLiteral("Чтение с контроллера"));
      QCOMPARE(progress.labelText(), QStringLiteral("Подождите..."));
      auto* stop = progress.findChild<QPushButton*>();
      QVERIFY(stop != nullptr);
      QCOMPARE(stop->text(), QStringLiteral("Отмена"));
      QTest::mouseClick(stop, Qt::LeftButton);
      cancelled = true;
    });
    QVERIFY(!w.fetchAndLoad());
    QVERIFY(cancelled);
    QVERIFY(prompt.messages().empty());
    // Nothing was loaded, so the list stays empty.
    QCOMPARE(w.rows().rowCount(), 0);
  }

  void unreadableLinesAndMissingFiles() {
    const fs::path folder = scratch("bad");
    // The second line has no separator. Parsing stops there, so only the first row is listed even
    // though a valid third follows, and the parse error is told.
    std::ofstream(folder / "log.txt", std::ios::binary)
        << "2007.05.12 10:22:33 # 0 first\r\nno separator\r\n2007.05.12 10:22:34 # 1 after\r\n";
    FakePrompt prompt;
    journal::JournalWindow w(cfgui::LinkOpener{}, prompt);
    w.loadFile(folder / "log.txt");
    QCOMPARE(w.rows().rowCount(), 1);
    QCOMPARE(cell(w, 0, 1), QStringLiteral(" first"));
    QCOMPARE(prompt.lastText(), std::string("Ошибка при разборе log.txt"));

    // A missing file empties the list and adds a second message.
    w.loadFile(folder / "missing.txt");
    QCOMPARE(w.rows().rowCount(), 0);
    QCOMPARE(prompt.lastText(), std::string("Невозможно открыть файл log.txt"));
    QCOMPARE(prompt.messages().size(), std::size_t{2});
  }

  void filterWindowAppliesClearsAndCancels() {
    const fs::path folder = scratch("filter");
    // There are five rows: times 10, 11, 11, 12 and 11 o'clock, with codes 0, 3, 9, 3 and 40.
    std::ofstream(folder / "log.txt", std::ios::binary)
        << "2007.05.12 10:00:00 # 0 start\n"
           "2007.05.12 11:00:00 # 3 module missing\n"
           "2007.05.12 11:00:00 # 9 warning\n"
           "2007.05.12 12:00:00 # 3 module missing again\n"
           "2007.05.12 11:00:00 # 40 new code\n";
    FakePrompt prompt;
    journal::JournalWindow w(cfgui::LinkOpener{}, prompt);
    w.loadFile(folder / "log.txt");
    QCOMPARE(w.rows().rowCount(), 5);

    // Both filters on, the range one instant wide, type 9 switched off.
    whenModal<journal::FilterDialog>([](journal::FilterDialog& d) {
      QCOMPARE(d.windowTitle(), QStringLiteral("Фильтрация"));
      // There are 23 type names, one row each, and row 13 is checked by its text.
      QCOMPARE(d.typeList()->count(), 23);
      QCOMPARE(d.typeList()->item(13)->text(), QStringLiteral("Перезапуск по охранному таймеру"));
      // The stored range: the first and the last row.
      QCOMPARE(d.fromDate()->date(), QDate(2007, 5, 12));
      QCOMPARE(d.fromTime()->time(), QTime(10, 0, 0));
      // The range ends at the last row's time, 11:00:00, not at the latest time, 12:00:00.
      QCOMPARE(d.toTime()->time(), QTime(11, 0, 0));
      // Both switches start off, so their fields are disabled.
      QVERIFY(!d.fromDate()->isEnabled());
      QVERIFY(!d.typeList()->isEnabled());
      // The click lands near the left edge, where the indicator is. It toggles the box, and the
      // toggled signal enables the time fields.
      QTest::mouseClick(d.byTimeBox(), Qt::LeftButton, {}, QPoint(4, d.byTimeBox()->height() / 2));
      QVERIFY(d.fromDate()->isEnabled());
      d.byTypeBox()->setChecked(true);
      QVERIFY(d.typeList()->isEnabled());
      d.fromTime()->setTime(QTime(11, 0, 0));
      d.toTime()->setTime(QTime(11, 0, 0));
      d.typeList()->item(9)->setCheckState(Qt::Unchecked);
      QTest::mouseClick(d.applyButton(), Qt::LeftButton);
    });
    w.filterAction()->trigger();
    // The 10:00 and 12:00 rows fall outside the range. Of the three 11:00 rows, code 9 is switched
    // off, leaving code 3 and code 40.
    QCOMPARE(w.rows().rowCount(), 2);
    QCOMPARE(cell(w, 0, 1), QStringLiteral(" module missing"));
    // A code without a type of its own is never hidden by the type filter.
    QCOMPARE(cell(w, 1, 1), QStringLiteral(" new code"));
    QVERIFY(journal::JournalWindow::keptFilter().byTime);
    QVERIFY(!journal::JournalWindow::keptFilter().types[9]);

    // Reopened, the window shows the choice; "Отменить" changes nothing.
    whenModal<journal::FilterDialog>([](journal::FilterDialog& d) {
      QVERIFY(d.byTimeBox()->isChecked());
      QVERIFY(d.byTypeBox()->isChecked());
      QCOMPARE(d.typeList()->item(9)->checkState(), Qt::Unchecked);
      QCOMPARE(d.fromTime()->time(), QTime(11, 0, 0));
      // Turning the time filter off and then cancelling must leave the kept choice as it was.
      d.byTimeBox()->setChecked(false);
      QTest::mouseClick(d.cancelButton(), Qt::LeftButton);
    });
    w.filterAction()->trigger();
    QCOMPARE(w.rows().rowCount(), 2);
    QVERIFY(journal::JournalWindow::keptFilter().byTime);

    // "Очистить" lists everything again; the switches stay.
    whenModal<journal::FilterDialog>(
        [](journal::FilterDialog& d) { QTest::mouseClick(d.clearButton(), Qt::LeftButton); });
    w.filterAction()->trigger();
    QCOMPARE(w.rows().rowCount(), 5);
    QVERIFY(journal::JournalWindow::keptFilter().byTime);
    QVERIFY(journal::JournalWindow::keptFilter().byType);
    // Clearing reloads every event, which resets the range to the first and last rows. The last
    // row's time is 11:00:00.
    QCOMPARE(journal::JournalWindow::keptFilter().to, (model::JournalTime{2007, 5, 12, 11, 0, 0}));
  }

  void helpOpensTheJournalPage() {
    const fs::path folder = scratch("help");
    std::ofstream(folder / "log.txt", std::ios::binary) << "2007.05.12 10:00:00 # 0 start\n";
    FakePrompt prompt;
    journal::JournalWindow w(cfgui::LinkOpener{}, prompt);
    w.loadFile(folder / "log.txt");
    std::vector<std::string> opened;
    // A recording opener stands in for the browser.
    w.setHelp([&opened](std::string_view page) { opened.emplace_back(page); });
    w.show();
    w.activateWindow();
    // F1 reaches the window's shortcut only while the window is active.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_F1);
    QCOMPARE(opened, std::vector<std::string>{"journal.html"});
    // The filter window has the button too; closing it changes nothing.
    whenModal<journal::FilterDialog>([](journal::FilterDialog& d) {
      QVERIFY(d.manualButton()->isVisible());
      QCOMPARE(d.manualButton()->text(), QStringLiteral("Справка"));
      // The help click leaves the dialog open, and the cancel click then closes it.
      QTest::mouseClick(d.manualButton(), Qt::LeftButton);
      QTest::mouseClick(d.cancelButton(), Qt::LeftButton);
    });
    w.openFilter();
    QCOMPARE(opened, (std::vector<std::string>{"journal.html", "journal.html"}));
    // The cancelled dialog leaves the single listed row in place.
    QCOMPARE(w.rows().rowCount(), 1);
    QVERIFY(prompt.messages().empty());
  }

  void printsFiftyRowsAPage() {
    // The test needs poppler's pdfinfo and pdftotext, named by PDFINFO and PDFTOTEXT.
    QVERIFY2(!tool("PDFINFO").empty() && !tool("PDFTOTEXT").empty(), "poppler-utils");
    const fs::path folder = scratch("print");
    // 120 rows at 50 a page make 3 pages of 50, 50 and 20 rows.
    std::ofstream(folder / "log.txt", std::ios::binary) << madeJournal(120);
    FakePrompt prompt;
    journal::JournalWindow w(cfgui::LinkOpener{}, prompt);
    w.loadFile(folder / "log.txt");
    QCOMPARE(w.rows().rowCount(), 120);
    const fs::path pdf = folder / "journal.pdf";
    // This chooser writes a PDF file without showing a dialog, so the print runs unattended.
    w.setPrinterChooser([&](QPrinter& printer) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(pdf.string()));
      return true;
    });
    w.printAction()->trigger();
    QVERIFY(prompt.messages().empty());
    const std::string info = run(tool("PDFINFO") + " '" + pdf.string() + "'");
    // pdfinfo pads its field names to a fixed width. The title is the document name that
    // printJournal sets.
    QVERIFY2(info.find("Pages:           3\n") != std::string::npos, info.c_str());
    QVERIFY2(info.find("Title:           KELM\n") != std::string::npos, info.c_str());

    const struct {
      int page, firstRow, lastRow;
    } pages[] = {{1, 1, 50}, {2, 51, 100}, {3, 101, 120}};
    for (const auto& p : pages) {
      const std::string text = run(tool("PDFTOTEXT") + " -layout -f " + std::to_string(p.page) +
                                   " -l " + std::to_string(p.page) + " '" + pdf.string() + "' -");
      // The row just before and the row just after each page's range must be absent, so rows
      // neither spill onto nor repeat across pages. The trailing newline keeps "row 1" from
      // matching "row 10".
      for (int row = p.firstRow - 1; row <= p.lastRow + 1; ++row) {
        const std::string printed = "row " + std::to_string(row) + "\n";
        const bool expected = row >= p.firstRow && row <= p.lastRow;
        QVERIFY2((text.find(printed) != std::string::npos) == expected,
                 (std::to_string(p.page) + ": " + printed + text).c_str());
      }
      // Each row: the time text, blanks, the event text, on one line.
      const std::string time = cell(w, p.firstRow - 1, 0).toStdString();
      const auto at = text.find(time);
      QVERIFY2(at != std::string::npos, (time + text).c_str());
      const std::string line = text.substr(at, text.find('\n', at) - at);
      // Three blanks separate the time text from the event text.
      QVERIFY2(line.find("   row " + std::to_string(p.firstRow)) != std::string::npos,
               line.c_str());
    }

    // A cancelled print dialog prints nothing.
    fs::remove(pdf);
    // A chooser that returns false stands for a cancelled print dialog.
    w.setPrinterChooser([](QPrinter&) { return false; });
    w.printAction()->trigger();
    QVERIFY(!fs::exists(pdf));
    QVERIFY(prompt.messages().empty());

    // A document that cannot start is told, with the program's name as caption.
    w.setPrinterChooser([&](QPrinter& printer) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      // The output lies in a folder that does not exist, so begin fails and StartDoc is told once.
      printer.setOutputFileName(QString::fromStdString((folder / "no" / "x.pdf").string()));
      return true;
    });
    w.printAction()->trigger();
    QCOMPARE(prompt.messages().size(), std::size_t{1});
    QCOMPARE(prompt.lastText(), std::string("ERROR: StartDoc"));
    QCOMPARE(prompt.messages()[0].caption, std::string("CfgStudio"));
  }

  void savedCopyTakesTheLogRule() {
    startController(true);
    const fs::path folder = scratch("copies");
    const auto original = model::readWholeFile(plc_ / "log.txt");
    QVERIFY(original.has_value());
    const struct {
      const char* chosen;
      const char* saved;
    } cases[] = {{"copy.LOG", "copy.LOG.log"}, {"copy.log", "copy.log"}, {"j", "j.log"}};
    for (const auto& c : cases) {
      FakePrompt prompt;
      // queueFile sets the name the fake save dialog answers with.
      prompt.queueFile((folder / c.chosen).string());
      journal::saveJournalCopy(openerFor(sim_->tcpPort()), prompt, nullptr);
      QVERIFY2(prompt.messages().empty(), prompt.lastText().c_str());
      QCOMPARE(model::readWholeFile(folder / c.saved), original);
      // Each case uses a new prompt, so its first file dialog is the one this call showed.
      QCOMPARE(prompt.fileDialogs().at(0).filter, std::string("Журнал событий (*.log)"));
    }
    // An existing copy is replaced.
    std::ofstream(folder / "old.log") << "old";
    FakePrompt replacing;
    replacing.queueFile((folder / "old.log").string());
    journal::saveJournalCopy(openerFor(sim_->tcpPort()), replacing, nullptr);
    QCOMPARE(model::readWholeFile(folder / "old.log"), original);

    // Cancelled: nothing asked of the controller, nothing written.
    FakePrompt cancelling;
    cancelling.queueFile(std::nullopt);
    // The session count taken before and after shows that no link was opened for a cancelled
    // choice.
    const int sessions = sim_->sessions();
    journal::saveJournalCopy(openerFor(sim_->tcpPort()), cancelling, nullptr);
    QCOMPARE(sim_->sessions(), sessions);
    QVERIFY(cancelling.messages().empty());

    // A folder that cannot be written.
    FakePrompt failing;
    // The fetch succeeds but the write fails, which gives the copy error.
    failing.queueFile((folder / "no" / "such" / "folder" / "x.log").string());
    journal::saveJournalCopy(openerFor(sim_->tcpPort()), failing, nullptr);
    QCOMPARE(failing.lastText(), std::string("Возникла ошибка попробуйте еще раз!"));

    // The controller has no journal.
    fs::remove(plc_ / "log.txt");
    FakePrompt missing;
    missing.queueFile((folder / "none.log").string());
    journal::saveJournalCopy(openerFor(sim_->tcpPort()), missing, nullptr);
    QCOMPARE(missing.lastText(), std::string("Не найдет log файл."));
    QVERIFY(!fs::exists(folder / "none.log"));
  }
};

int main(int argc, char** argv) {
  return kelm::testing::runQtTest<JournalWindowTest>(argc, argv);
}

#include "journal_window_test.moc"
