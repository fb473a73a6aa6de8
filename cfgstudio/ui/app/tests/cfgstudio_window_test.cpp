// CfgStudio's windows offscreen against the simulated controller on
// 127.0.0.1: the start dialog's refusals and failures, the read, the tree,
// edits through the real editors, sorting by heading clicks, the write-back
// and what the controller holds afterwards. Every message box goes through
// the fake prompt and is checked with its exact text.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "cfgstudio/model/config_file.h"
#include "cfgstudio/testdata/prg_builder.h"
#include "cfgstudio/ui/app/main_window.h"
#include "cfgstudio/ui/frame/exchange_dialog.h"
#include "cfgstudio/ui/start/start_dialog.h"
#include "cfgstudio/ui/tree/config_tree_model.h"
#include "platform/sysobj/event.h"
#include "platform/text/read_all.h"
#include "platform/ui/fake_prompt.h"
#include "platform/ui/qt/qt_prompt.h"
#include "sim/controller/controller_sim.h"
#include "tests/support/loopback.h"
#include "tests/support/qt_test_main.h"

using namespace kelm;
namespace fs = std::filesystem;
namespace cfgui = kelm::cfgstudio::ui;
namespace testdata = kelm::cfgstudio::testdata;

namespace {

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return text::readAll(in);
}

// Looks only at the direct children of parent, in column 0, and compares display text exactly. It
// returns the first match, or an invalid index when no row has that name, so a misspelt name makes
// the later checks on that index fail.
QModelIndex findRow(const QAbstractItemModel& model, const QModelIndex& parent,
                    const QString& name) {
  for (int r = 0; r < model.rowCount(parent); ++r) {
    const QModelIndex i = model.index(r, 0, parent);
    if (i.data().toString() == name) return i;
  }
  return {};
}

// Returns the column-0 texts of parent's direct children in the model's current row order. The
// tests use it both to check the tree's layout and to see the effect of a sort.
QStringList rowNames(const QAbstractItemModel& model, const QModelIndex& parent) {
  QStringList names;
  for (int r = 0; r < model.rowCount(parent); ++r)
    names << model.index(r, 0, parent).data().toString();
  return names;
}

}  // namespace

// Before each test function, init() gives it a fresh folder tree, and cleanup() stops and drops
// its simulated controller. The plc folder is the one the simulator is given as its folder. The pc
// folder holds the Targets tree that the start dialog searches. The files folder is passed to the
// dialog and the window as the place for local copies.
class CfgStudioWindowTest : public QObject {
  Q_OBJECT

  fs::path root_;
  // Created by startController and kept for the whole test, so that readAndOpen can reach its port
  // and a test can change its faults midway.
  std::unique_ptr<sim::controller::ControllerSim> sim_;
  // Every page name asked of the recording help openers, in call order. The start dialog's opener
  // and the main window's opener share this list, and init() clears it.
  std::vector<std::string> helpPages_;

  fs::path plc() const { return root_ / "plc"; }
  fs::path pc() const { return root_ / "pc"; }
  fs::path files() const { return root_ / "files"; }

  // Writes the fixture DEFAULT.PRG into the controller's folder before the simulator starts, when
  // asked to. It then listens on port 0 so that the system picks a free port, which callers read
  // back through tcpPort().
  void startController(bool withPrg, sim::controller::Faults faults = {}) {
    if (withPrg) {
      std::ofstream(plc() / "DEFAULT.PRG", std::ios::binary) << testdata::fixturePrg();
    }
    sim::controller::ControllerOptions options;
    options.folder = plc();
    options.model = "MODEL CTR 720";
    options.targetVersion = "2.1.0";
    options.typeCode = testdata::kFixtureTypeCode;
    sim_ = std::make_unique<sim::controller::ControllerSim>(options);
    sim_->setFaults(std::move(faults));
    QVERIFY(sim_->listenTcp("127.0.0.1", 0));
  }

  // The help opener records page names into helpPages_. The dialog is shown so that the focus and
  // visibility checks see a real window.
  std::unique_ptr<cfgui::StartDialog> startDialog(kelm::ui::Prompt& prompt, std::uint16_t port) {
    cfgui::StartContext context{pc(), files(), port,
                                [this](std::string_view page) { helpPages_.emplace_back(page); }};
    auto dialog = std::make_unique<cfgui::StartDialog>(prompt, std::move(context));
    dialog->show();
    return dialog;
  }

  // Chooses TCP and fills the four address fields in order, so fields must hold at least four
  // entries.
  static void typeAddress(cfgui::StartDialog& d, const QStringList& fields) {
    d.tcpButton()->setChecked(true);
    for (int i = 0; i < 4; ++i) d.addressField(i)->setText(fields[i]);
  }

  // The start dialog after "Подключить" with the address typed in.
  std::unique_ptr<cfgui::StartDialog> connectWith(kelm::ui::Prompt& prompt, std::uint16_t port,
                                                  const QStringList& address) {
    auto start = startDialog(prompt, port);
    typeAddress(*start, address);
    // Callers read result() and the prompt right after this returns, so the click has finished the
    // read, or failed it, by then.
    QTest::mouseClick(start->connectButton(), Qt::LeftButton);
    return start;
  }

  // Exactly one message box was shown: an error with this text.
  static bool onlyError(const kelm::ui::FakePrompt& prompt, const std::string& text) {
    // Fails on zero messages as well as on more than one, so a check with this also proves that
    // nothing else was shown.
    const auto shown = prompt.messages();
    if (shown.size() != 1) return false;
    return shown[0].text == text && shown[0].caption == "Ошибка" &&
           shown[0].icon == kelm::ui::Icon::Error;
  }

  // The start dialog after a successful read, and the main window it leads to.
  std::unique_ptr<cfgui::MainWindow> readAndOpen(kelm::ui::FakePrompt& prompt,
                                                 cfgui::WindowHooks hooks = {}) {
    // Uses the simulator's real port. It returns nullptr when the dialog did not accept, which
    // callers catch with QVERIFY(window).
    auto start = connectWith(prompt, sim_->tcpPort(), {"127", "0", "0", "1"});
    if (start->result() != QDialog::Accepted) return nullptr;
    // The catalogue is moved out of the dialog's read result. The dialog's catalogue must
    // therefore not be used again after this.
    cfgui::Session session{start->read().identity, std::move(start->read().catalogue),
                           start->opener(), files()};
    auto window = std::make_unique<cfgui::MainWindow>(
        prompt, std::move(session),
        [this](std::string_view page) { helpPages_.emplace_back(page); }, std::move(hooks));
    window->show();
    return window;
  }

 private slots:
  // The static counter gives each test function, and each data row, its own folder: window1,
  // window2 and so on, under KELM_TEST_TMP or else /tmp. A leftover folder with the same name is
  // removed first. The fixture target is copied under Targets/КТР720/v2/ctr, and a read only gets
  // through when the start dialog finds it there.
  void init() {
    static int run = 0;
    const char* tmp = std::getenv("KELM_TEST_TMP");
    root_ = fs::path(tmp != nullptr ? tmp : "/tmp") / ("window" + std::to_string(++run));
    fs::remove_all(root_);
    fs::create_directories(plc());
    fs::create_directories(files());
    fs::create_directories(pc() / "Targets" / "КТР720" / "v2");
    fs::copy(testdata::fixtureTargetFolder(), pc() / "Targets" / "КТР720" / "v2" / "ctr",
             fs::copy_options::recursive);
    helpPages_.clear();
  }

  // Runs after every test function, failed ones included, so no simulator outlives its test.
  void cleanup() {
    if (sim_) sim_->stop();
    sim_.reset();
  }

  // With the third field empty, the dialog must show its error, move focus to that field and never
  // contact the controller. The checks are zero sessions and no local DEFAULT.PRG.
  void emptyAddressFieldIsRefusedBeforeAnyAttempt() {
    startController(true);
    kelm::ui::FakePrompt prompt;
    auto start = connectWith(prompt, sim_->tcpPort(), {"127", "0", "", "1"});
    QVERIFY(onlyError(prompt, "Введите IP адресс!"));
    QCOMPARE(start->focusWidget(), start->addressField(2));
    QCOMPARE(sim_->sessions(), 0);
    QVERIFY(start->isVisible());
    QVERIFY(!fs::exists(files() / "DEFAULT.PRG"));
  }

  // A read that fails says why and leaves the start dialog open; once the
  // cause is gone, the next "Подключить" gets through.
  void readFailureKeepsTheDialogOpen_data() {
    // Each row removes one condition a read needs. The rows are: no DEFAULT.PRG on the controller,
    // the Targets folder moved aside, or 100 forced disconnects so the link keeps dropping.
    QTest::addColumn<bool>("withPrg");
    QTest::addColumn<bool>("withTarget");
    QTest::addColumn<int>("disconnects");
    QTest::addColumn<QString>("message");
    QTest::newRow("no DEFAULT.PRG")
        << false << true << 0 << "На ПЛК нет файла конфигурации DEFAULT.PRG.";
    QTest::newRow("no fitting target") << true << false << 0 << "Не найдет нужный таргет.";
    QTest::newRow("link drops") << true << true << 100 << "Ошибка при обмене с прибором.";
  }

  void readFailureKeepsTheDialogOpen() {
    QFETCH(bool, withPrg);
    QFETCH(bool, withTarget);
    QFETCH(int, disconnects);
    QFETCH(QString, message);
    // The target is hidden by renaming the whole Targets folder, and the same rename in reverse
    // restores it.
    const fs::path targets = pc() / "Targets", aside = root_ / "Targets.aside";
    if (!withTarget) fs::rename(targets, aside);
    sim::controller::Faults faults;
    faults.disconnects = disconnects;
    startController(withPrg, faults);
    kelm::ui::FakePrompt prompt;
    auto start = connectWith(prompt, sim_->tcpPort(), {"127", "0", "0", "1"});
    QVERIFY(onlyError(prompt, message.toStdString()));
    QVERIFY(start->isVisible());
    QVERIFY(start->result() != QDialog::Accepted);

    // Undoes the row's cause and clicks again on the same dialog. The read must now be accepted
    // with no new message, so the count stays at the one error.
    if (!withPrg) std::ofstream(plc() / "DEFAULT.PRG", std::ios::binary) << testdata::fixturePrg();
    if (!withTarget) fs::rename(aside, targets);
    sim_->setFaults({});
    QTest::mouseClick(start->connectButton(), Qt::LeftButton);
    QCOMPARE(start->result(), int(QDialog::Accepted));
    QCOMPARE(prompt.messages().size(), std::size_t{1});
  }

  void cancelStopsTheReadWithoutAMessage() {
    // This port accepts the connection but never answers, so the read can only end by being
    // cancelled.
    const kelm::testing::UnansweredPort deaf(true);  // connects, never answers
    QVERIFY(deaf.port() != 0);
    kelm::ui::FakePrompt prompt;
    auto start = startDialog(prompt, deaf.port());
    typeAddress(*start, {"127", "0", "0", "1"});
    bool cancelled = false;
    QTimer poke;
    // The timer polls every 20 ms until an exchange dialog is active, then clicks its Cancel once.
    // The flag keeps later ticks from clicking again. The checks after the click require no
    // message, no active exchange dialog, and a start dialog still open and not accepted.
    connect(&poke, &QTimer::timeout, this, [&] {
      if (cfgui::ExchangeDialog* d = cfgui::ExchangeDialog::active(); d && !cancelled) {
        cancelled = true;
        QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
      }
    });
    poke.start(20);
    QTest::mouseClick(start->connectButton(), Qt::LeftButton);
    QVERIFY(cancelled);
    QVERIFY(cfgui::ExchangeDialog::active() == nullptr);
    QVERIFY(prompt.messages().empty());
    QVERIFY(start->isVisible());
    QVERIFY(start->result() != QDialog::Accepted);
  }

  // A worker that does not heed its abort event within 250 ms is neither
  // killed nor left behind: the window says the exchange is being stopped
  // and closes when the worker has ended.
  void workerThatDoesNotStopInTimeIsWaitedFor() {
    // run() blocks until the worker returns. The worker waits up to 60 s on release and ignores
    // abort meanwhile. The timer clicks Cancel, records the label text and visibility at that
    // moment, and only then sets release. As a result the worker always sees abort set, and run()
    // reports false.
    cfgui::ExchangeDialog dialog("Чтение с контроллера");
    sysobj::Event release;
    std::atomic<bool> sawAbort{false};
    std::atomic<bool> released{false};
    QString textAfterCancel;
    bool visibleAfterCancel = false;
    QTimer poke;
    connect(&poke, &QTimer::timeout, this, [&] {
      // Ticks before the dialog is active, or after Cancel has been disabled, do nothing, so the
      // click and the release happen once.
      if (cfgui::ExchangeDialog::active() != &dialog || !dialog.cancelButton()->isEnabled()) return;
      QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
      textAfterCancel = dialog.textLabel()->text();
      visibleAfterCancel = dialog.isVisible();
      release.set();
    });
    poke.start(10);
    const bool finished = dialog.run([&](const sysobj::Event& abort) {
      // Deaf to the abort event until the test lets it go.
      released = release.waitFor(std::chrono::seconds(60));
      sawAbort = abort.isSet();
    });
    QVERIFY(!finished);
    QVERIFY(released);
    QVERIFY(sawAbort);
    QCOMPARE(textAfterCancel, QString("Обмен прерывается, подождите..."));
    QVERIFY(visibleAfterCancel);
    QVERIFY(!dialog.isVisible());
  }

  void readEditWriteBack() {
    startController(true);
    kelm::ui::FakePrompt prompt;
    auto window = readAndOpen(prompt);
    QVERIFY(window);
    QVERIFY(prompt.messages().empty());
    QCOMPARE(window->windowTitle(), QString("CfgStudio - КТР720"));
    QTreeView* view = window->treeView();
    const QAbstractItemModel& model = *view->model();
    // The first top-level row is the controller itself, and its children are the parameters and
    // modules in the order they are read.
    const QModelIndex root = model.index(0, 0);
    QCOMPARE(root.data().toString(), QString("Контроллер КТР720"));
    QCOMPARE(rowNames(model, root), (QStringList{"Время цикла, мс", "Имя станции", "Режим работы",
                                                 "Смещение", "Аналоговый ввод"}));
    const QModelIndex analog = findRow(model, root, "Аналоговый ввод");
    QCOMPARE(rowNames(model, analog),
             (QStringList{"Фильтр", "Масштаб", "Сигнализация", "Фильтр аналогового ввода"}));
    for (int c = 0; c < 6; ++c) {
      static const char* headings[] = {"Описание",    "Значение",     "Значение по умолчанию",
                                       "Минимальное", "Максимальное", "Коментарии"};
      QCOMPARE(model.headerData(c, Qt::Horizontal).toString(), QString(headings[c]));
    }

    // One click in the value cell opens a right-aligned field; Enter stores.
    const QModelIndex cycle = findRow(model, root, "Время цикла, мс").siblingAtColumn(1);
    // Scrolls first so that visualRect lies inside the viewport and the click lands on the value
    // cell.
    view->scrollTo(cycle);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cycle).center());
    QLineEdit* field = nullptr;
    // The editor is created through the event loop, so the test polls for it by object name.
    QTRY_VERIFY((field = view->viewport()->findChild<QLineEdit*>("valueField")) != nullptr);
    QCOMPARE(field->text(), QString("100"));
    QVERIFY(field->alignment() & Qt::AlignRight);
    // The surrounding spaces are accepted and dropped, as the stored "250" shows.
    field->setText(" 250 ");
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE(cycle.data().toString(), QString("250"));

    // Beyond Maximal 255: refused with the message, the cell keeps its text.
    const QModelIndex filter = findRow(model, analog, "Фильтр").siblingAtColumn(1);
    // Opens the editor directly, because the aim here is the range check. A value of 300 is over
    // that entry's maximum, so the cell must keep 8 and exactly one error appears.
    view->edit(filter);
    QTRY_VERIFY((field = view->viewport()->findChild<QLineEdit*>("valueField")) != nullptr);
    field->setText("300");
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE(prompt.messages().size(), std::size_t{1});
    QCOMPARE(prompt.messages()[0].text, std::string("Значение параметра не корректно!"));
    QCOMPARE(prompt.messages()[0].caption, std::string("Ошибка"));
    QVERIFY(prompt.messages()[0].icon == kelm::ui::Icon::Error);
    QCOMPARE(filter.data().toString(), QString("8"));

    // A switch through its list.
    const QModelIndex alarm = findRow(model, analog, "Сигнализация").siblingAtColumn(1);
    view->edit(alarm);
    QComboBox* list = nullptr;
    QTRY_VERIFY((list = view->viewport()->findChild<QComboBox*>("valueList")) != nullptr);
    QCOMPARE(list->itemText(0), QString("Выкл"));
    QCOMPARE(list->itemText(1), QString("Вкл"));
    list->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the test
    // emits it to make the editor commit "Вкл".
    emit list->activated(1);
    QTRY_COMPARE(alarm.data().toString(), QString("Вкл"));
    // Read-only entries open nothing.
    QVERIFY(!(findRow(model, root, "Смещение").siblingAtColumn(1).flags() & Qt::ItemIsEditable));

    // Ctrl+S writes back.
    QVERIFY(window->writeAction()->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_S));
    // Triggering the action runs the write. Its success ends with a warning about restarting the
    // controller, which becomes the second message.
    window->writeAction()->trigger();
    QTRY_COMPARE(prompt.messages().size(), std::size_t{2});
    QCOMPARE(prompt.messages()[1].text,
             std::string("Изменения в конфигурации контроллера вступят в силу только после его "
                         "перезагрузки.\nДля перезагрузки контроллера необходимо нажать кнопку "
                         "\"Сброс\" на передней панели контроллера."));
    QVERIFY(prompt.messages()[1].icon == kelm::ui::Icon::Warning);

    // The controller holds the fixture with the two values changed and the
    // size field recomputed, every other byte as it was, and its check file.
    testdata::PrgRecord edited = testdata::fixtureConfiguration();
    edited.parameters[0].value = testdata::le(250, 4);
    edited.children[0].parameters[3].value = testdata::le(1, 1);
    const std::string expected =
        testdata::buildPrg(testdata::fixturePrefix(), edited, testdata::fixtureTail(),
                           testdata::expectedSize(edited) + 2);
    const std::string held = contents(plc() / "DEFAULT.PRG");
    QCOMPARE(held.size(), expected.size());
    QVERIFY(held == expected);
    // The check file holds the sum of all DEFAULT.PRG bytes, each taken as unsigned, in a 32-bit
    // sum. For example, bytes 0x01 and 0xFF give 256. The sum is compared with testdata::le(sum,
    // 4).
    std::uint32_t sum = 0;
    for (char c : held) sum += static_cast<unsigned char>(c);
    const std::string chk = contents(plc() / "DEFAULT.CHK");
    QCOMPARE(chk, testdata::le(sum, 4));
  }

  void failedWriteSaysSoAndNotRestart() {
    startController(true);
    kelm::ui::FakePrompt prompt;
    auto window = readAndOpen(prompt);
    QVERIFY(window);
    sim::controller::Faults faults;
    faults.disconnects = 100;
    // Faults are switched on only after a successful read, so only the write meets the dropping
    // link. onlyError also proves that no restart warning followed.
    sim_->setFaults(faults);
    QVERIFY(!window->writeToController());
    QVERIFY(onlyError(prompt, "Ошибка при обмене с прибором."));
    // The controller's file was not replaced.
    QVERIFY(contents(plc() / "DEFAULT.PRG") == testdata::fixturePrg());
  }

  // The window opens unsorted, so the indicator section is -1. Clicks on one heading go ascending,
  // descending, ascending. The fourth click on column 0 makes it descending; clicking column 2
  // then starts that column ascending. The rows are read back through view->model(), which is the
  // model the view shows.
  void headingClicksSortAscendingDescendingAscending() {
    startController(true);
    kelm::ui::FakePrompt prompt;
    auto window = readAndOpen(prompt);
    QVERIFY(window);
    QTreeView* view = window->treeView();
    const QAbstractItemModel& model = *view->model();
    QHeaderView* header = view->header();
    QCOMPARE(header->sortIndicatorSection(), -1);
    const auto click = [&](int section) {
      // The x position is the centre of the section in header-viewport coordinates, so the click
      // hits that heading even if the header is scrolled.
      const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    };
    const QModelIndex root = model.index(0, 0);
    const QStringList ascending{"Аналоговый ввод", "Время цикла, мс", "Имя станции", "Режим работы",
                                "Смещение"};
    QStringList descending(ascending.rbegin(), ascending.rend());
    click(0);
    QCOMPARE(rowNames(model, root), ascending);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    click(0);
    QCOMPARE(rowNames(model, root), descending);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    click(0);
    QCOMPARE(rowNames(model, root), ascending);
    click(0);
    click(2);
    QCOMPARE(header->sortIndicatorSection(), 2);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    // Expanded rows stay expanded through a sort.
    QVERIFY(view->isExpanded(findRow(model, root, "Аналоговый ввод")));
  }

  void helpAboutAndHookedWindows() {
    startController(true);
    kelm::ui::FakePrompt prompt;
    std::vector<bool> opened;
    cfgui::WindowHooks hooks;
    // The hook records whether it got a parent window and whether the opener gave a TCP link with
    // access. Only the console hook is set, so the journal command must be disabled.
    hooks.console = [&](QWidget* parent, const cfgui::LinkOpener& opener) {
      cfgui::ControllerLink link = opener();
      opened.push_back(parent != nullptr && link.access != nullptr &&
                       link.kind == servicelink::LinkKind::Tcp);
    };
    auto window = readAndOpen(prompt, std::move(hooks));
    QVERIFY(window);
    QVERIFY(window->consoleAction()->isEnabled());
    QVERIFY(!window->journalAction()->isEnabled());  // no hook set
    window->consoleAction()->trigger();
    QCOMPARE(opened, std::vector<bool>{true});
    window->helpAction()->trigger();
    // The help action and F1 on the tree both ask for cfgstudio.html.
    QTest::keyClick(window->treeView(), Qt::Key_F1);
    QCOMPARE(helpPages_, (std::vector<std::string>{"cfgstudio.html", "cfgstudio.html"}));
    window->aboutAction()->trigger();
    QCOMPARE(prompt.messages().size(), std::size_t{1});
    QCOMPARE(prompt.messages()[0].caption, std::string("О программе CfgStudio"));
    // The about text must be exactly "CfgStudio", a newline, then "Версия" followed by four
    // dot-separated numbers.
    QVERIFY(QRegularExpression("^CfgStudio\nВерсия \\d+\\.\\d+\\.\\d+\\.\\d+$")
                .match(QString::fromStdString(prompt.lastText()))
                .hasMatch());

    // The bundled pages are found; a page no folder holds is reported.
    const std::vector<fs::path> folders{root_, KELM_CFG_HELP_DIR};
    QVERIFY(cfgui::findHelpPage(folders, "cfgstudio.html") ==
            fs::path(KELM_CFG_HELP_DIR) / "cfgstudio.html");
    QVERIFY(cfgui::findHelpPage(folders, "start.html"));
    kelm::ui::FakePrompt helpPrompt;
    // With only root_ to search, the desktop opener reports the missing page through its own
    // prompt.
    cfgui::desktopHelp(helpPrompt, {root_})("start.html");
    QVERIFY(onlyError(helpPrompt, "Не найден файл справки start.html."));

    kelm::ui::FakePrompt startPrompt;
    auto start = startDialog(startPrompt, sim_->tcpPort());
    QTest::mouseClick(start->helpButton(), Qt::LeftButton);
    QTest::keyClick(start.get(), Qt::Key_F1);
    QCOMPARE(helpPages_.back(), std::string("start.html"));
    // The start dialog's help button and F1 both ask for start.html, which brings the list from
    // two entries to four.
    QCOMPARE(helpPages_.size(), std::size_t{4});
  }
};

int main(int argc, char** argv) {
  return kelm::testing::runQtTest<CfgStudioWindowTest>(argc, argv);
}

#include "cfgstudio_window_test.moc"
