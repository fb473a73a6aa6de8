// The configuration window offscreen, through its widgets: the address
// rules in the grid with their warnings, adding and deleting instruments,
// the compatibility and save questions on "Выход" (the registry is written
// only on "Да"), export and import, the questions at start, the enabling
// rules and the read-only server mode.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/ui/fake_prompt.h"
#include "platform/ui/qt/qt_prompt.h"
#include "rs485opc/config/registry_store.h"
#include "rs485opc/ui/config_dialog.h"
#include "rs485opc/ui/config_texts.h"
#include "tests/support/qt_test_main.h"

using namespace kelm;
using namespace kelm::rs485;
namespace t = kelm::rs485::texts;

namespace {

// Type codes as stored in a slot's devType. The span noted is how many consecutive addresses an
// instrument of that type occupies, and the alignment and conflict checks below follow from it.
constexpr int kDv101 = 0;  // span 8
constexpr int kDv104 = 3;  // span 1

// Reports port n as openable only if n is in the set. COM numbers start at 1, so {1, 3} gives tabs
// for COM1: and COM3: only. The set is copied into the lambda, so it outlives the caller's
// argument.
PortProbe ports(std::set<int> available) {
  return [available](int n) { return available.count(n) > 0; };
}

_DriverCfg usedCom1(std::vector<OneDevCfg> devices = {}) {
  _DriverCfg cfg;
  cfg.lines[0].used = 1;
  for (std::size_t i = 0; i < devices.size(); ++i) cfg.lines[0].devices[i] = devices[i];
  return cfg;
}

// Files go under KELM_TEST_TMP when it is set, else under /tmp. The name is appended as the last
// path part.
std::string tempPath(const char* name) {
  const char* tmp = std::getenv("KELM_TEST_TMP");
  return (std::filesystem::path(tmp ? tmp : "/tmp") / name).string();
}

// One window with its model and scripted prompt.
struct Window {
  // Answers and file names queued here are used by the next question or file dialog the window
  // shows. Every message shown is recorded, which is what expectLast and the message counts read.
  ui::FakePrompt prompt;
  ConfigModel model;
  // Declared last so the prompt and model are already constructed when the dialog is built from
  // them, because members are initialised in declaration order.
  ConfigDialog dialog;

  // By default only COM1 is openable and the window is in editable configuration mode. serverMode
  // true makes it read-only.
  explicit Window(_DriverCfg cfg, std::set<int> available = {1}, bool serverMode = false)
      : model(cfg, ports(std::move(available)), serverMode), dialog(model, prompt) {}

  // A false dialog.start() means the window refused to open, and then it is never shown. Otherwise
  // the result is whether the shown window was exposed in time.
  bool start() {
    if (!dialog.start()) return false;
    dialog.show();
    return QTest::qWaitForWindowExposed(&dialog);
  }
  template <typename T>
  T* get(const char* name) {
    // Looks the widget up by objectName and returns null when no child of that type has the name.
    return dialog.findChild<T*>(QString::fromLatin1(name));
  }
  QTableView* grid() { return get<QTableView>("grid"); }
  // A failed QVERIFY only returns from this helper, while QTest still marks the test failed. A
  // missing or disabled button is therefore never clicked.
  void click(const char* name) {
    QPushButton* b = get<QPushButton>(name);
    QVERIFY(b != nullptr);
    QVERIFY(b->isEnabled());
    QTest::mouseClick(b, Qt::LeftButton);
  }
  QString cell(int row, int column) {
    // Reads the cell's display text, so addresses compare as strings such as "8" and the address
    // type as "11 бит".
    return grid()->model()->index(row, column).data().toString();
  }
  // The cell editor now open (closed ones are hidden until deleted).
  QWidget* openEditor() {
    // Cell editors are direct children of the viewport. The first visible one is the open editor,
    // and none visible means the edit is over.
    for (QWidget* child : grid()->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child->isVisible()) return child;
    }
    return nullptr;
  }
  // Types into a cell's editor and presses Enter, as a user does.
  void edit(int row, int column, const QString& text) {
    const QModelIndex index = grid()->model()->index(row, column);
    // Making the cell current first makes the view open its editor on the intended index.
    grid()->setCurrentIndex(index);
    grid()->edit(index);
    QWidget* editor = openEditor();
    QVERIFY(editor != nullptr);
    // The old text is selected so that typing replaces it: typing "10" over "0" gives "10", not
    // "010".
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
      line->selectAll();
      QTest::keyClicks(line, text);
    } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
      // Combo editors are set by exact item text. An unknown text fails the test with that text as
      // the message instead of keeping the old choice.
      const int item = combo->findText(text);
      QVERIFY2(item >= 0, qPrintable(text));
      combo->setCurrentIndex(item);
    } else {
      QFAIL("unknown editor");
    }
    // Return makes the delegate commit the value to the model, where the address rules run and may
    // post a warning.
    QTest::keyClick(editor, Qt::Key_Return);
    // The view commits the edit once the key press was handled.
    QTRY_VERIFY(openEditor() == nullptr);
  }
  // Checks only the newest recorded message, so callers that must rule out extra messages compare
  // the count as well. The texts are compared as UTF-8 because the captions are Cyrillic.
  void expectLast(const char* text, const char* caption) {
    QVERIFY(!prompt.messages().empty());
    QCOMPARE(QString::fromStdString(prompt.messages().back().text), QString::fromUtf8(text));
    QCOMPARE(QString::fromStdString(prompt.messages().back().caption), QString::fromUtf8(caption));
  }
};

}  // namespace

class ConfigDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void addressRulesInTheGrid() {
    Window w(usedCom1());
    QVERIFY(w.start());
    // A first instrument gets the lowest free multiple of 8, which is 0, and the first name in the
    // list, DV101.
    w.click("add");
    QCOMPARE(w.cell(0, 1), QStringLiteral("0"));
    QCOMPARE(w.cell(0, 2), QStringLiteral("DV101"));

    w.edit(0, 1, QStringLiteral("10"));
    // A span-8 instrument needs a multiple of 8, so 10 is refused and the cell keeps 0.
    w.expectLast(t::kNotMultipleOf8, "Предупреждение");
    QCOMPARE(w.cell(0, 1), QStringLiteral("0"));
    w.edit(0, 1, QStringLiteral("8"));
    QCOMPARE(w.cell(0, 1), QStringLiteral("8"));

    // A second, single-address instrument inside 8..15 is a conflict.
    w.click("add");
    // The first instrument now holds 8..15, so 0 is free again and the new row is offered 0.
    QCOMPARE(w.cell(1, 1), QStringLiteral("0"));
    w.edit(1, 2, QStringLiteral("DV104"));
    QCOMPARE(w.cell(1, 2), QStringLiteral("DV104"));
    const std::size_t before = w.prompt.messages().size();
    // 12 lies inside the 8..15 span of the first instrument. Exactly one warning is added and the
    // address stays 0.
    w.edit(1, 1, QStringLiteral("12"));
    QCOMPARE(w.prompt.messages().size(), before + 1);
    w.expectLast(t::kConflict, "Предупреждение");
    QCOMPARE(w.cell(1, 1), QStringLiteral("0"));

    w.edit(1, 1, QStringLiteral("x1"));
    w.expectLast(t::kNotANumber, "Предупреждение");
    // 300 is past 255, the largest 8-bit address, and the cell is still at 0 after the refused
    // text.
    w.edit(1, 1, QStringLiteral("300"));
    w.expectLast(t::k8BitTooLarge, "Предупреждение");

    // Switching the address type to 11 bits raises the limit to 2047.
    w.edit(1, 0, QStringLiteral("11 бит"));
    QCOMPARE(w.cell(1, 0), QStringLiteral("11 бит"));
    w.edit(1, 1, QStringLiteral("2047"));
    QCOMPARE(w.cell(1, 1), QStringLiteral("2047"));
    // 2048 is one past the 11-bit maximum, and the refusal leaves 2047 in place.
    w.edit(1, 1, QStringLiteral("2048"));
    w.expectLast(t::k11BitTooLarge, "Предупреждение");
    QCOMPARE(w.cell(1, 1), QStringLiteral("2047"));
    // Address refusals are shown as warnings, not as errors or questions.
    QCOMPARE(w.prompt.messages().back().icon, ui::Icon::Warning);
  }

  void nameColumnOffersTheNamesInOrder() {
    Window w(usedCom1({{0, 0, kDv101}}));
    QVERIFY(w.start());
    const QModelIndex index = w.grid()->model()->index(0, 2);
    w.grid()->edit(index);
    auto* combo = qobject_cast<QComboBox*>(w.openEditor());
    QVERIFY(combo != nullptr);
    // 36 names, not in alphabetical order: variants of DV104 follow DV101, and DV102 only comes at
    // index 22.
    QCOMPARE(combo->count(), 36);
    QCOMPARE(combo->itemText(0), QStringLiteral("DV101"));
    QCOMPARE(combo->itemText(1), QStringLiteral("DV104"));
    QCOMPARE(combo->itemText(2), QStringLiteral("DV104 v2.0020"));
    QCOMPARE(combo->itemText(22), QStringLiteral("DV102"));
    QCOMPARE(combo->itemText(35), QStringLiteral("UX4M - DV123"));
  }

  void addAndDelete() {
    Window w(usedCom1());
    QVERIFY(w.start());
    // Every new row is a span-8 DV101, so the adds take 0, 8 and 16 with no warning.
    for (int i = 0; i < 3; ++i) w.click("add");
    QCOMPARE(w.cell(0, 1), QStringLiteral("0"));
    QCOMPARE(w.cell(1, 1), QStringLiteral("8"));
    QCOMPARE(w.cell(2, 1), QStringLiteral("16"));
    QVERIFY(w.prompt.messages().empty());

    w.grid()->selectRow(1);
    // Answering No to the confirmation must leave all three rows in place.
    w.prompt.queueAnswer(ui::Answer::No);
    w.click("delete");
    w.expectLast(t::kDeleteQuestion, "Подтверждение");
    QCOMPARE(w.grid()->model()->rowCount(), 3);
    w.prompt.queueAnswer(ui::Answer::Yes);
    w.click("delete");
    QCOMPARE(w.grid()->model()->rowCount(), 2);
    // Deleting row 1 removed the instrument at 8, and the one at 16 moved up into row 1.
    QCOMPARE(w.cell(1, 1), QStringLiteral("16"));
    // The freed span is the next one offered.
    w.click("add");
    QCOMPARE(w.cell(2, 1), QStringLiteral("8"));
  }

  void gridMenuAddsAndDeletes() {
    Window w(usedCom1({{0, 0, kDv101}}));
    QVERIFY(w.start());
    // Picks the menu's item `index` by keyboard once the menu is up.
    auto choose = [&](int index, QStringList* items) {
      // The keys are scheduled with a zero timer before the emit, so they are sent once the menu
      // is the active popup. With no popup active, nothing is recorded or pressed and the checks
      // below fail.
      QTimer::singleShot(0, [index, items] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        items->clear();
        items->append(menu->title());
        for (QAction* action : menu->actions()) items->append(action->text());
        // The first Down highlights the first action. Index 0 sends one Down and picks
        // "Добавить..."; index 1 sends two and picks "Удалить...".
        for (int i = 0; i <= index; ++i) QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
      });
      emit w.grid()->customContextMenuRequested(QPoint(10, 10));
    };
    QStringList items;
    choose(0, &items);
    QCOMPARE(items, (QStringList{QStringLiteral("Меню"), QStringLiteral("Добавить..."),
                                 QStringLiteral("Удалить...")}));
    // The added row takes 8 because 0 is held by the DV101. QTRY waits because the row appears
    // only after the menu's action runs.
    QTRY_COMPARE(w.grid()->model()->rowCount(), 2);
    QCOMPARE(w.cell(1, 1), QStringLiteral("8"));

    w.grid()->selectRow(0);
    w.prompt.queueAnswer(ui::Answer::Yes);
    // Deleting through the menu asks the same confirmation as the button, answered Yes here, and
    // the row left is the one at 8.
    choose(1, &items);
    QTRY_COMPARE(w.grid()->model()->rowCount(), 1);
    w.expectLast(t::kDeleteQuestion, "Подтверждение");
    QCOMPARE(w.cell(0, 1), QStringLiteral("8"));
  }

  void incompatibleFrameIsQuestionedOnExit() {
    // 7 data bits, no parity, one stop bit (the defaults) with a DV101.
    Window w(usedCom1({{0, 0, kDv101}}));
    // The registry holds the same configuration the window starts with, so the later save question
    // comes from the data-bits edit alone.
    saveToRegistry(w.model.config());
    QVERIFY(w.start());
    // Answering No to the compatibility question cancels the exit: the window stays open and no
    // save question follows.
    w.prompt.queueAnswer(ui::Answer::No);
    w.click("exit");
    w.expectLast(t::kIncompatibleQuestion, "Подтверждение");
    QCOMPARE(w.prompt.messages().back().icon, ui::Icon::Warning);
    QCOMPARE(w.prompt.messages().back().buttons, ui::Buttons::YesNo);
    QVERIFY(w.dialog.isVisible());

    // 8 data bits make the line fit: nothing to ask but the save question.
    w.get<QComboBox>("dataBits")->setCurrentIndex(1);
    w.prompt.queueAnswer(ui::Answer::No);
    w.click("exit");
    w.expectLast(t::kSaveQuestion, "Подтверждение");
    // Two messages in all, so the compatibility question was not repeated once the frame fits.
    QCOMPARE(w.prompt.messages().size(), std::size_t{2});
    QVERIFY(!w.dialog.isVisible());
  }

  void saveQuestionWritesTheRegistryOnlyOnYes() {
    // The registry is seeded with the configuration every window below starts from, so each
    // window's changes are measured against what is stored.
    _DriverCfg original = usedCom1({{0, 8, kDv104}});
    original.lines[0].dataBits = 1;
    QCOMPARE(saveToRegistry(original), registry::Status::Success);
    // Reads the registry afresh on each call, so each check sees what was last written.
    auto stored = [] {
      _DriverCfg cfg;
      loadFromRegistry(cfg);
      return cfg;
    };

    Window w(original);
    QVERIFY(w.start());
    // Unchanged: "Выход" closes without a question.
    w.click("exit");
    QVERIFY(w.prompt.messages().empty());
    QVERIFY(!w.dialog.isVisible());

    Window changed(original);
    QVERIFY(changed.start());
    changed.get<QSpinBox>("period")->setValue(2000);
    // Cancel aborts the exit, the window stays open and nothing is written.
    changed.prompt.queueAnswer(ui::Answer::Cancel);
    changed.click("exit");
    changed.expectLast(t::kSaveQuestion, "Подтверждение");
    QCOMPARE(changed.prompt.messages().back().buttons, ui::Buttons::YesNoCancel);
    QVERIFY(changed.dialog.isVisible());
    QVERIFY(stored() == original);

    // Answering No closes the window and leaves the registry as it was.
    changed.prompt.queueAnswer(ui::Answer::No);
    changed.click("exit");
    QVERIFY(!changed.dialog.isVisible());
    QVERIFY(stored() == original);

    Window saved(original);
    QVERIFY(saved.start());
    saved.get<QSpinBox>("period")->setValue(2000);
    saved.prompt.queueAnswer(ui::Answer::Yes);
    // Closing by the frame asks the same.
    saved.dialog.close();
    saved.expectLast(t::kSaveQuestion, "Подтверждение");
    QVERIFY(!saved.dialog.isVisible());
    // The edited period is stored as 2000, and the instrument slot kept its values.
    QCOMPARE(stored().lines[0].period, 2000u);
    QCOMPARE(stored().lines[0].devices[0], (OneDevCfg{0, 8, kDv104}));
  }

  void exportAndImport() {
    Window w(usedCom1({{0, 8, kDv101}}));
    QVERIFY(w.start());
    w.get<QSpinBox>("waitTime")->setValue(120);
    const std::string path = tempPath("exported");
    // The file dialog answers with a name without an extension, and the export adds ".oxw", as the
    // exists check shows.
    w.prompt.queueFile(path);
    w.click("export");
    QCOMPARE(w.prompt.fileDialogs().back().defaultName, std::string("default.oxw"));
    QVERIFY(std::filesystem::exists(path + ".oxw"));
    QVERIFY(w.prompt.messages().empty());

    // Removing the only instrument and changing the wait time give import two differences to undo.
    w.grid()->selectRow(0);
    w.prompt.queueAnswer(ui::Answer::Yes);
    w.click("delete");
    w.get<QSpinBox>("waitTime")->setValue(30);
    w.prompt.queueFile(path + ".oxw");
    w.click("import");
    QCOMPARE(w.get<QSpinBox>("waitTime")->value(), 120);
    QCOMPARE(w.grid()->model()->rowCount(), 1);
    QCOMPARE(w.cell(0, 1), QStringLiteral("8"));

    const std::string bad = tempPath("bad.oxw");
    // Well-formed XML whose root import rejects. After the error, the earlier values remain.
    std::ofstream(bad) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONF/>\n";
    w.prompt.queueFile(bad);
    w.click("import");
    w.expectLast("Невозможно загрузить конфигурацию, вероятно, ошибочный формат файла", "Ошибка");
    QCOMPARE(w.get<QSpinBox>("waitTime")->value(), 120);

    // A folder that does not exist makes the export fail with an error message.
    w.prompt.queueFile(tempPath("no/such/folder/x.oxw"));
    w.click("export");
    w.expectLast("Невозможно выгрузить конфигурацию.", "Ошибка");
  }

  void startQuestionsAndTabs() {
    _DriverCfg cfg = usedCom1();
    cfg.lines[1].used = 1;  // COM2 cannot be opened
    // Saved so that the answer to the start question can be checked in the registry.
    QCOMPARE(saveToRegistry(cfg), registry::Status::Success);
    Window w(cfg, {1, 3});
    w.prompt.queueAnswer(ui::Answer::Yes);
    QVERIFY(w.start());
    w.expectLast(
        "Ошибка открытия порта COM2:, объявленного как актвный. Исключить этот порт из "
        "активных?",
        "Ошибка выполнения");
    // Answering Yes writes the exclusion to the registry at once: COM2 is no longer used, while
    // COM1 stays used.
    _DriverCfg stored;
    loadFromRegistry(stored);
    QCOMPARE(stored.lines[1].used, 0);
    QCOMPARE(stored.lines[0].used, 1);

    // Only openable ports get tabs, so COM2 is left out and COM3 follows COM1.
    QTabBar* tabs = w.get<QTabBar>("tabs");
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(0), QStringLiteral("COM1:"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("COM3:"));
    QVERIFY(w.get<QCheckBox>("used")->isChecked());

    // Another tab holds its own values; the edited one keeps its edit.
    w.get<QSpinBox>("restarts")->setValue(4);
    tabs->setCurrentIndex(1);
    QVERIFY(!w.get<QCheckBox>("used")->isChecked());
    // COM3 shows its own value, 2, not COM1's edit.
    QCOMPARE(w.get<QSpinBox>("restarts")->value(), 2);
    tabs->setCurrentIndex(0);
    QCOMPARE(w.get<QSpinBox>("restarts")->value(), 4);

    w.get<QCheckBox>("showAllPorts")->setChecked(true);
    // Showing all ports gives one tab per line, 32 in all, with unopenable ones marked "(нет)".
    // The start question is not asked again, and COM1's edit survives the rebuild.
    QCOMPARE(tabs->count(), 32);
    QCOMPARE(tabs->tabText(1), QStringLiteral("COM2:(нет)"));
    QCOMPARE(w.prompt.messages().size(), std::size_t{1});
    QCOMPARE(w.get<QSpinBox>("restarts")->value(), 4);

    // With no openable port at all, start fails with an error and the window is never shown.
    Window none(_DriverCfg{}, {});
    QVERIFY(!none.dialog.start());
    none.expectLast("Нет доступных для конфигурирования портов.\nПрограмма закончит свою работу",
                    "Ошибка выполнения");
  }

  void enablingRules() {
    Window w(usedCom1());
    QVERIFY(w.start());
    // The transmission-control combo stays on while auto485 is off, and the extra timeout stays
    // off until isRadio is ticked.
    QVERIFY(w.get<QComboBox>("transmCtrl")->isEnabled());
    QVERIFY(!w.get<QSpinBox>("addTimeout")->isEnabled());
    w.get<QCheckBox>("auto485")->setChecked(true);
    QVERIFY(!w.get<QComboBox>("transmCtrl")->isEnabled());
    w.get<QCheckBox>("isRadio")->setChecked(true);
    QVERIFY(w.get<QSpinBox>("addTimeout")->isEnabled());
    // Clearing "used" disables every line setting and the add button, whatever the other boxes
    // say.
    w.get<QCheckBox>("used")->setChecked(false);
    for (const char* name : {"speed", "dataBits", "parity", "stopBits", "transmCtrl"}) {
      QVERIFY2(!w.get<QComboBox>(name)->isEnabled(), name);
    }
    for (const char* name : {"period", "waitTime", "restarts", "addTimeout"}) {
      QVERIFY2(!w.get<QSpinBox>(name)->isEnabled(), name);
    }
    QVERIFY(!w.get<QPushButton>("add")->isEnabled());
    // The period moves in steps of 125 up to 3600000, and the wait time in steps of 10.
    QVERIFY(w.get<QSpinBox>("period")->singleStep() == 125);
    QCOMPARE(w.get<QSpinBox>("period")->maximum(), 3600000);
    QCOMPARE(w.get<QSpinBox>("waitTime")->singleStep(), 10);
  }

  void serverModeIsReadOnlyAndTakesExtraPages() {
    Window w(usedCom1({{0, 0, kDv101}}), {1}, true);
    QVERIFY(w.start());
    // In server mode the "used" box is unchecked and disabled even though COM1 is used in the
    // given configuration.
    QVERIFY(!w.get<QCheckBox>("used")->isChecked());
    QVERIFY(!w.get<QCheckBox>("used")->isEnabled());
    QVERIFY(!w.get<QSpinBox>("period")->isEnabled());
    QVERIFY(!w.get<QPushButton>("add")->isEnabled());
    QVERIFY(!w.get<QPushButton>("exit")->isEnabled());
    // Export, import and the show-all-ports box are hidden, not just disabled.
    QVERIFY(w.get<QPushButton>("export")->isHidden());
    QVERIFY(w.get<QPushButton>("import")->isHidden());
    QVERIFY(w.get<QCheckBox>("showAllPorts")->isHidden());
    // Grid cells lose the editable flag, so no editor can open on them.
    QVERIFY(!(w.grid()->model()->flags(w.grid()->model()->index(0, 1)) & Qt::ItemIsEditable));

    auto* page = new QLabel(QStringLiteral("output"));
    // An added page becomes a tab after the port tabs. Selecting it shows the page, and selecting
    // a port tab hides it again.
    w.dialog.addPage(page, QStringLiteral("Информация"));
    QTabBar* tabs = w.get<QTabBar>("tabs");
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(1), QStringLiteral("Информация"));
    tabs->setCurrentIndex(1);
    QTRY_VERIFY(page->isVisible());
    tabs->setCurrentIndex(0);
    QTRY_VERIFY(!page->isVisible());
    QVERIFY(w.prompt.messages().empty());
  }

  void helpAndAbout() {
    Window w(usedCom1());
    // Set before start; the version must appear in the about text.
    w.dialog.setVersion("3.2.1");
    QVERIFY(w.start());
    w.click("about");
    QCOMPARE(QString::fromStdString(w.prompt.messages().back().caption),
             QStringLiteral("О программе"));
    const QString about = QString::fromStdString(w.prompt.lastText());
    QVERIFY(about.startsWith(QString::fromUtf8(t::kWindowTitle)));
    QVERIFY(about.contains(QStringLiteral("3.2.1")));
    QVERIFY(about.contains(QStringLiteral("Скомпилировано ")));

    // Help opens a text browser named "helpBrowser" whose text mentions the "Включить направление"
    // box.
    w.click("help");
    auto* browser = w.dialog.findChild<QTextBrowser*>(QStringLiteral("helpBrowser"));
    QVERIFY(browser != nullptr);
    QTRY_VERIFY(browser->isVisible());
    QVERIFY(browser->toPlainText().contains(QStringLiteral("Включить направление")));
  }
};

int main(int argc, char** argv) {
  // Runs the private slots of the test class. The .moc include at the end is needed because
  // Q_OBJECT is declared in this source file.
  return kelm::testing::runQtTest<ConfigDialogTest>(argc, argv);
}

#include "config_dialog_test.moc"
