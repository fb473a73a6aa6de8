// The configuration window offscreen: what it shows of the stored
// settings, edits reaching the registry only when the user saves, the
// period field's refusals, and the question about used ports that do not
// open.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "platform/ui/fake_prompt.h"
#include "rs232opc/ui/config_window.h"
#include "rs232opc/ui/start_checks.h"
#include "rs232opc/ui/tests/model_fixture.h"
#include "rs232opc/ui/window_texts.h"

using namespace kelm;
using namespace kelm::rs232;
using kelm::rs232::testing::clearRegistry;
using kelm::rs232::testing::opens;

namespace {

// COM3 used with a few channels filled in; COM1 and COM3 open.
Settings storedSettings() {
  Settings s;
  PortSettings& p = s.ports[2];
  p.used = true;
  p.restarts = 2;
  p.period = 2500;
  p.channels[0] = {1, 4, 1};   // DV123 at 4800 baud
  p.channels[1] = {12, 2, 3};  // DV117 (current and voltage) at 4800, divider "1000"
  p.channels[2] = {14, 0, 0};  // DV117 (thermocouple), divider index 0
  p.channels[3] = {5, 0, 1};   // DV302: neither list
  // The key is emptied first so nothing from an earlier case survives; qFatal ends the whole run
  // if the sandbox refuses.
  clearRegistry();
  if (saveSettings(s) != registry::Status::Success)
    qFatal("the sandbox registry refused the settings");
  // The settings are read back, so the model starts from exactly what loadSettings() later returns
  // and comparisons with it hold.
  return loadSettings();
}

// Collects a combo box's texts in list order, for comparing with a QStringList.
QStringList items(QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

// One opened window per case, each over freshly stored settings. prompt and model are declared
// before window, so they are destroyed after it.
struct Opened {
  ui::FakePrompt prompt;
  std::unique_ptr<ConfigModel> model;
  std::unique_ptr<ConfigWindow> window;

  // By default COM1 and COM3 open, giving two tabs of which only COM3 is used; "3.2.1" is the
  // version the About text must show.
  explicit Opened(std::vector<int> ports = {1, 3}) {
    model = std::make_unique<ConfigModel>(storedSettings(), opens(std::move(ports)));
    window = std::make_unique<ConfigWindow>(*model, prompt, "3.2.1");
    window->show();
  }
  // Goes through the tab bar as a user would, so the window's tab-change handling, including the
  // period check, runs.
  void toTab(int index) { window->tabs()->setCurrentIndex(index); }
};

}  // namespace

// Each slot builds what it needs. The FakePrompt is fed answers with queueAnswer() and read back
// through messages() and lastText().
class ConfigWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Retries show restarts plus 3: the default 3 shows "6", COM3's stored 2 shows "5", and the 18
  // entries run up to "20".
  void showsTheStoredSettingsPerPort() {
    Opened o;
    ConfigWindow& w = *o.window;
    QCOMPARE(w.windowTitle(), QString::fromUtf8(text::kWindowCaption));
    QCOMPARE(w.tabs()->count(), 2);
    QCOMPARE(w.tabs()->tabText(0), QStringLiteral("COM1"));
    QCOMPARE(w.tabs()->tabText(1), QStringLiteral("COM3"));
    // The first port's tab, unused: everything but the box is off.
    QCOMPARE(w.currentPort(), 1);
    QVERIFY(!w.usedBox()->isChecked());
    QVERIFY(w.usedBox()->isEnabled());
    QVERIFY(!w.periodEdit()->isEnabled());
    QVERIFY(!w.typeBox(8)->isEnabled());
    QCOMPARE(w.periodEdit()->text(), QStringLiteral("1000"));
    QCOMPARE(w.retriesBox()->currentText(), QStringLiteral("6"));

    o.toTab(1);
    QCOMPARE(w.currentPort(), 3);
    QVERIFY(w.usedBox()->isChecked());
    QVERIFY(w.periodEdit()->isEnabled() && w.typeBox(8)->isEnabled());
    QCOMPARE(w.retriesBox()->count(), 18);
    QCOMPARE(w.retriesBox()->currentText(), QStringLiteral("5"));
    QCOMPARE(w.periodEdit()->text(), QStringLiteral("2500"));
    // The list index is the type itself, as the other slots rely on, so type 15 has no entry.
    QCOMPARE(w.typeBox(1)->count(), 15);
    QCOMPARE(w.typeBox(1)->currentText(), QStringLiteral("Задатчик-регулятор DV123"));
    QCOMPARE(w.typeBox(3)->itemText(3), QStringLiteral("Измеритель  DV116"));

    const struct {
      int channel;
      QStringList speeds;  // empty: the list is hidden
      QString speed;
      QStringList dividers;
      QString divider;
    } rows[] = {
        {1,
         {"300 бод", "600 бод", "1200 бод", "2400 бод", "4800 бод", "9600 бод", "19200 бод",
          "38400 бод"},
         "4800 бод",
         {},
         {}},
        {2,
         {"1200 бод", "2400 бод", "4800 бод", "9600 бод", "19200 бод"},
         "4800 бод",
         {"1", "10", "100", "1000"},
         "1000"},
        // Type 14's divider list names the scale its values are divided by.
        {3,
         {"1200 бод", "2400 бод", "4800 бод", "9600 бод", "19200 бод"},
         "1200 бод",
         {"10", "1", "10", "100"},
         "10"},
        {4, {}, {}, {}, {}},
        {5, {}, {}, {}, {}},
    };
    // Each speed and divider box is hidden together with its label, only when the type lacks that
    // list. Channel 5 keeps the default type 0 and shows neither.
    for (const auto& r : rows) {
      const QByteArray what = "channel " + QByteArray::number(r.channel);
      QVERIFY2(w.speedBox(r.channel)->isHidden() == r.speeds.isEmpty(), what);
      QVERIFY2(w.speedLabel(r.channel)->isHidden() == r.speeds.isEmpty(), what);
      QVERIFY2(w.dividerBox(r.channel)->isHidden() == r.dividers.isEmpty(), what);
      QVERIFY2(w.dividerLabel(r.channel)->isHidden() == r.dividers.isEmpty(), what);
      if (!r.speeds.isEmpty()) {
        QCOMPARE(items(w.speedBox(r.channel)), r.speeds);
        QCOMPARE(w.speedBox(r.channel)->currentText(), r.speed);
      }
      if (!r.dividers.isEmpty()) {
        QCOMPARE(items(w.dividerBox(r.channel)), r.dividers);
        QCOMPARE(w.dividerBox(r.channel)->currentText(), r.divider);
      }
    }
    QVERIFY(o.prompt.messages().empty());
  }

  void editsFollowTheRowsAndTheUsedBox() {
    Opened o;
    ConfigWindow& w = *o.window;
    o.toTab(1);
    // DV123 at 9600 baud turned into a DV117: its list has no 9600 at index 5.
    w.speedBox(1)->setCurrentIndex(5);
    // Type 13's list has five entries, so index 5 cannot stay. The choice becomes its fourth
    // entry, and the divider list appears on its first entry.
    w.typeBox(1)->setCurrentIndex(13);
    QVERIFY(!w.speedBox(1)->isHidden());
    QCOMPARE(w.speedBox(1)->count(), 5);
    QCOMPARE(w.speedBox(1)->currentText(), QStringLiteral("9600 бод"));
    QVERIFY(!w.dividerBox(1)->isHidden());
    QCOMPARE(w.dividerBox(1)->currentText(), QStringLiteral("10"));
    w.typeBox(1)->setCurrentIndex(0);
    QVERIFY(w.speedBox(1)->isHidden());
    QVERIFY(w.dividerBox(1)->isHidden());

    // Unchecking goes straight into the model, not the registry, and disables the tab's other
    // controls.
    w.usedBox()->click();
    QVERIFY(!w.usedBox()->isChecked());
    QVERIFY(!w.retriesBox()->isEnabled() && !w.periodUp()->isEnabled());
    QVERIFY(!w.typeBox(2)->isEnabled() && !w.dividerBox(2)->isEnabled());
    QCOMPARE(o.model->port(3).used, false);
    w.usedBox()->click();
    QVERIFY(w.typeBox(2)->isEnabled());

    // The spin control counts in steps of 125 ms from what the field holds.
    w.periodEdit()->setText(QStringLiteral("1010"));
    // 1010 is position 8 (1010 / 125, truncated). One step up gives 9, that is 1125; two steps
    // down from there give 7, that is 875, which the model also holds.
    QTest::mouseClick(w.periodUp(), Qt::LeftButton);
    QCOMPARE(w.periodEdit()->text(), QStringLiteral("1125"));
    QTest::mouseClick(w.periodDown(), Qt::LeftButton);
    QTest::mouseClick(w.periodDown(), Qt::LeftButton);
    QCOMPARE(w.periodEdit()->text(), QStringLiteral("875"));
    QCOMPARE(o.model->port(3).period, 875);

    // A tab change keeps what was edited on the other tab.
    o.toTab(0);
    QCOMPARE(w.currentPort(), 1);
    QCOMPARE(w.periodEdit()->text(), QStringLiteral("1000"));
    o.toTab(1);
    QCOMPARE(w.periodEdit()->text(), QStringLiteral("875"));
    QCOMPARE(w.typeBox(1)->currentIndex(), 0);
  }

  // One case per answer to the exit question: Cancel keeps the window open, No closes without
  // writing, and Yes writes every edit, including the period typed just before the tab change.
  void theRegistryIsWrittenOnlyWhenTheUserSaves() {
    const struct {
      ui::Answer answer;
      bool closes;
      bool saved;
    } cases[] = {
        {ui::Answer::Cancel, false, false},
        {ui::Answer::No, true, false},
        {ui::Answer::Yes, true, true},
    };
    for (const auto& c : cases) {
      Opened o;
      ConfigWindow& w = *o.window;
      const Settings before = loadSettings();
      o.toTab(1);
      // Type index 9 on channel 4 and retries index 17 (stored as restarts 17), then COM1 switched
      // on; none of it reaches the registry before the question.
      w.typeBox(4)->setCurrentIndex(9);
      w.retriesBox()->setCurrentIndex(17);
      w.periodEdit()->clear();
      QTest::keyClicks(w.periodEdit(), "3000");  // typed, not yet taken
      // Leaving the tab takes the typed 3000, a valid period.
      o.toTab(0);
      w.usedBox()->click();
      QCOMPARE(loadSettings(), before);

      o.prompt.queueAnswer(c.answer);
      QTest::mouseClick(w.exitButton(), Qt::LeftButton);
      // Exactly one message: a Yes/No/Cancel confirmation carrying the save question.
      QCOMPARE(o.prompt.messages().size(), std::size_t{1});
      QCOMPARE(o.prompt.lastText(), std::string(text::kSaveQuestion));
      QCOMPARE(o.prompt.messages()[0].caption, std::string(ui::kCaptionConfirm));
      QVERIFY(o.prompt.messages()[0].buttons == ui::Buttons::YesNoCancel);
      QCOMPARE(w.isVisible(), !c.closes);
      const Settings after = loadSettings();
      if (!c.saved) {
        QCOMPARE(after, before);
        continue;
      }
      QVERIFY(after.ports[0].used);
      QCOMPARE(after.ports[2].channels[3].type, 9);
      QCOMPARE(after.ports[2].restarts, 17);
      QCOMPARE(after.ports[2].period, 3000);
      QCOMPARE(after.ports[2].channels[1], before.ports[2].channels[1]);
    }
  }

  // 1500 sits in COM1's field without the field being left; requestExit() still treats it as a
  // change, asks, and stores it, even though COM1 is not used.
  void aFieldTypedButNotLeftStillCountsAsAChange() {
    Opened o;
    ConfigWindow& w = *o.window;
    w.periodEdit()->setText(QStringLiteral("1500"));
    o.prompt.queueAnswer(ui::Answer::Yes);
    QVERIFY(w.requestExit());
    QCOMPARE(o.prompt.lastText(), std::string(text::kSaveQuestion));
    QCOMPARE(loadSettings().ports[0].period, 1500);
  }

  // Switching tabs alone is no change, so close() succeeds without a question.
  void closingWithoutChangesAsksNothing() {
    Opened o;
    o.toTab(1);
    o.toTab(0);
    QVERIFY(o.window->close());
    QVERIFY(o.prompt.messages().empty());
    QVERIFY(!o.window->isVisible());
  }

  // Closing the window asks the same question; Cancel makes close() fail and the window stay.
  void theWindowsCloseButtonAsksLikeExit() {
    Opened o;
    o.window->retriesBox()->setCurrentIndex(1);
    o.prompt.queueAnswer(ui::Answer::Cancel);
    QVERIFY(!o.window->close());
    QVERIFY(o.window->isVisible());
    QCOMPARE(o.prompt.lastText(), std::string(text::kSaveQuestion));
  }

  // Each bad text is refused twice. On leaving the tab, a warning appears and the tab stays with
  // the text as typed. On exit after Yes, requestExit() returns false and nothing is written.
  // 3600125 is one 125 ms step past the top.
  void aPeriodOutsideTheFieldsRulesIsRefused() {
    const struct {
      const char* typed;
      const char* refusal;
    } cases[] = {
        {"abc", text::kPeriodNotNumber},
        {"", text::kPeriodNotNumber},
        {"3600125", text::kPeriodOutOfRange},
    };
    for (const auto& c : cases) {
      Opened o;
      ConfigWindow& w = *o.window;
      const Settings before = loadSettings();
      o.toTab(1);
      w.periodEdit()->clear();
      QTest::keyClicks(w.periodEdit(), c.typed);

      // Leaving the tab: refused, the tab stays.
      o.toTab(0);
      QCOMPARE(o.prompt.lastText(), std::string(c.refusal));
      QCOMPARE(o.prompt.messages().back().caption, std::string(ui::kCaptionWarning));
      QCOMPARE(w.tabs()->currentIndex(), 1);
      QCOMPARE(w.currentPort(), 3);
      QCOMPARE(w.periodEdit()->text(), QString::fromUtf8(c.typed));

      // Saving: refused after the question, the window stays, nothing written.
      o.prompt.queueAnswer(ui::Answer::Yes);
      QVERIFY(!w.requestExit());
      QCOMPARE(o.prompt.lastText(), std::string(c.refusal));
      QVERIFY(w.isVisible());
      QCOMPARE(loadSettings(), before);

      // Put right, it goes through.
      w.periodEdit()->setText(QStringLiteral("1250"));
      // Once the text is valid, the next Yes saves it.
      o.prompt.queueAnswer(ui::Answer::Yes);
      QVERIFY(w.requestExit());
      QCOMPARE(loadSettings().ports[2].period, 1250);
    }
  }

  // checkPortsBeforeWindow() asks a Yes/No question about the used COM3, which does not open. Yes
  // writes the exclusion at once and No keeps the flag. Either way the model has nothing unsaved,
  // and the check returns true because other ports remain.
  void aUsedPortThatDoesNotOpenIsOfferedForExclusion() {
    const struct {
      ui::Answer answer;
      bool stillUsed;
    } cases[] = {{ui::Answer::Yes, false}, {ui::Answer::No, true}};
    for (const auto& c : cases) {
      ui::FakePrompt prompt;
      ConfigModel model(storedSettings(), opens({1, 2}));  // COM3 is gone
      prompt.queueAnswer(c.answer);
      QVERIFY(checkPortsBeforeWindow(model, prompt));
      QCOMPARE(prompt.messages().size(), std::size_t{1});
      QCOMPARE(prompt.lastText(), std::string("Ошибка открытия порта COM3:, объявленного как "
                                              "активный. Исключить этот порт из активных?"));
      QCOMPARE(prompt.messages()[0].caption, std::string("Ошибка выполнения"));
      QVERIFY(prompt.messages()[0].buttons == ui::Buttons::YesNo);
      const Settings stored = loadSettings();
      QCOMPARE(stored.ports[2].used, c.stillUsed);
      // Only the flag goes: the port's channels stay configured.
      QCOMPARE(stored.ports[2].channels[1].type, 12);
      QCOMPARE(model.changed(), false);

      // The window shows the ports that open, the first one selected.
      ConfigWindow w(model, prompt, "3.2.1");
      QCOMPARE(w.tabs()->count(), 2);
      QCOMPARE(w.tabs()->tabText(1), QStringLiteral("COM2"));
      QCOMPARE(w.currentPort(), 1);
    }
  }

  // With no port opening, the COM3 question comes first (answered No), then the notice that the
  // program ends, and the check returns false.
  void withoutAnyPortTheProgramEnds() {
    ui::FakePrompt prompt;
    ConfigModel model(storedSettings(), opens({}));
    prompt.queueAnswer(ui::Answer::No);  // keep COM3
    QVERIFY(!checkPortsBeforeWindow(model, prompt));
    QCOMPARE(prompt.messages().size(), std::size_t{2});
    QCOMPARE(prompt.lastText(),
             std::string("Нет доступных для конфигурирования портов.\nПрограмма закончит свою "
                         "работу"));
  }

  // The About text must carry the version given to the window and the build line, with no '%' left
  // unfilled. Help shows kHelpText, and neither closes the window.
  void helpAndAboutGoThroughThePrompt() {
    Opened o;
    QTest::mouseClick(o.window->aboutButton(), Qt::LeftButton);
    const std::string about = o.prompt.lastText();
    QVERIFY2(about.find("Версия 3.2.1") != std::string::npos, about.c_str());
    QVERIFY2(about.find("Скомпилировано ") != std::string::npos, about.c_str());
    QVERIFY2(about.find('%') == std::string::npos, about.c_str());
    QTest::mouseClick(o.window->helpButton(), Qt::LeftButton);
    QCOMPARE(o.prompt.lastText(), std::string(text::kHelpText));
    QVERIFY(o.window->isVisible());
  }
};

// QTEST_MAIN supplies main() with the application object; the moc include is needed because the
// Q_OBJECT class lives in this .cpp.
QTEST_MAIN(ConfigWindowTest)
#include "config_window_test.moc"
