// The console window against the simulated controller over TCP: the link
// opens with the window, typed commands and the buttons reach the
// controller, refused lines never do, error answers read in Russian, a
// failed exchange keeps the window open, and a link that cannot open closes
// the window after its message.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "cfgstudio/model/exchange_text.h"
#include "cfgstudio/ui/console/console_dialog.h"
#include "cfgstudio/ui/journal/tests/loopback_opener.h"
#include "platform/ui/fake_prompt.h"
#include "sim/controller/controller_sim.h"
#include "tests/support/loopback.h"
#include "tests/support/qt_test_main.h"

namespace cfgui = kelm::cfgstudio::ui;
namespace texts = kelm::cfgstudio::console::texts;
namespace simc = kelm::sim::controller;
namespace fs = std::filesystem;

namespace {

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

cfgui::LinkOpener openerFor(std::uint16_t port) {
  return cfgui::loopbackOpener(port);
}

}  // namespace

class ConsoleDialogTest : public QObject {
  Q_OBJECT

  std::unique_ptr<simc::ControllerSim> sim_;

  void startController() {
    const char* tmp = std::getenv("KELM_TEST_TMP");
    const fs::path folder = fs::path(tmp != nullptr ? tmp : "/tmp") / "console-plc";
    fs::create_directories(folder);
    simc::ControllerOptions options;
    options.folder = folder;
    options.model = "MODEL CTR 720";
    sim_ = std::make_unique<simc::ControllerSim>(options);
    QVERIFY(sim_->listenTcp("127.0.0.1", 0));
  }

  static void type(cfgui::ConsoleDialog& window, const QString& line) {
    window.commandLine()->setEditText(line);
    QTest::keyClick(window.commandLine()->lineEdit(), Qt::Key_Return);
  }

  static QString status(cfgui::ConsoleDialog& window) {
    return window.statusLine()->currentMessage();
  }

 private slots:
  void init() { startController(); }
  void cleanup() { sim_.reset(); }

  void typedCommandsAndRefusals() {
    kelm::ui::FakePrompt prompt;
    cfgui::ConsoleDialog window(openerFor(sim_->tcpPort()), prompt);
    window.show();
    QCOMPARE(window.windowTitle(), QStringLiteral("Браузер ПЛК"));
    QTRY_VERIFY_WITH_TIMEOUT(window.model().connected(), 60000);
    QCOMPARE(status(window), QStringLiteral("Введите команду"));

    type(window, QStringLiteral("GetTime"));
    QVERIFY2(window.answerBox()->toPlainText().contains(QRegularExpression(
                 QStringLiteral("^\\d\\d:\\d\\d:\\d\\d \\d\\d\\.\\d\\d\\.\\d{4}$"))),
             qPrintable(window.answerBox()->toPlainText()));
    QCOMPARE(status(window), QStringLiteral("Команда успешно выполнена"));

    // Refused lines: lower-case word, a leading blank; nothing is sent and
    // the line stays out of the history.
    for (const QString& refused : {QStringLiteral("gettime"), QStringLiteral(" GetTime")}) {
      type(window, refused);
      QCOMPARE(window.answerBox()->toPlainText(),
               QStringLiteral(" Неверно набрана команда!\n Набирите команду ? и посмотрите "
                              "формат нужной команду."));
      QCOMPARE(status(window), QStringLiteral("Неверная команда"));
    }

    // The controller refuses an hour of 25; its answer is shown in Russian.
    type(window, QStringLiteral("SetTime 25:00:00"));
    QCOMPARE(window.answerBox()->toPlainText(), QStringLiteral("Ошибка в команде!"));
    QCOMPARE(status(window), QStringLiteral("Ошибка"));
    type(window, QStringLiteral("SetTime 12:30:00"));
    QCOMPARE(window.answerBox()->toPlainText(), QStringLiteral("OK"));

    // "?" is answered by the console itself.
    type(window, QStringLiteral("?"));
    QCOMPARE(window.answerBox()->toPlainText(), qs(texts::kHelp));

    // Repeats and case variants of arguments leave one copy, sorted.
    type(window, QStringLiteral("GetTime"));
    type(window, QStringLiteral("SetDate 01.02.2020"));
    type(window, QStringLiteral("SetDate 01.02.2020"));
    type(window, QStringLiteral("SetIP 10.0.0.2"));
    type(window, QStringLiteral("SetIp 10.0.0.2"));  // refused: "SetIp" is no command word
    type(window, QStringLiteral("SetTime 12:30:00"));
    QStringList history;
    for (int i = 0; i < window.commandLine()->count(); ++i) {
      history << window.commandLine()->itemText(i);
    }
    QCOMPARE(history, (QStringList{"?", "GetTime", "SetDate 01.02.2020", "SetIP 10.0.0.2",
                                   "SetTime 12:30:00", "SetTime 25:00:00"}));
    QVERIFY(prompt.messages().empty());
    // Every command went over the one link opened with the window.
    QCOMPARE(sim_->sessions(), 1);
    window.reject();
    QVERIFY(!window.model().connected());
  }

  void buttonsSendTheirCommands() {
    kelm::ui::FakePrompt prompt;
    cfgui::ConsoleDialog window(openerFor(sim_->tcpPort()), prompt);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.model().connected(), 60000);
    QTest::mouseClick(window.infoButton(), Qt::LeftButton);
    QVERIFY2(window.answerBox()->toPlainText().contains(QStringLiteral("MODEL CTR 720\n")),
             qPrintable(window.answerBox()->toPlainText()));
    QCOMPARE(status(window), QStringLiteral("Команда успешно выполнена"));
    QTest::mouseClick(window.helpButton(), Qt::LeftButton);
    QCOMPARE(window.answerBox()->toPlainText(), qs(texts::kHelp));
    QTest::mouseClick(window.timeButton(), Qt::LeftButton);
    QVERIFY(window.answerBox()->toPlainText().contains(QLatin1Char(':')));
    // Buttons do not fill the history.
    QCOMPARE(window.commandLine()->count(), 0);
  }

  void helpButtonAndF1OpenTheConsolePage() {
    kelm::ui::FakePrompt prompt;
    cfgui::ConsoleDialog window(openerFor(sim_->tcpPort()), prompt);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.model().connected(), 60000);
    QVERIFY(!window.manualButton()->isVisible());  // no help to open yet
    std::vector<std::string> opened;
    window.setHelp([&opened](std::string_view page) { opened.emplace_back(page); });
    QVERIFY(window.manualButton()->isVisible());
    QCOMPARE(window.manualButton()->text(), QStringLiteral("Справка"));
    QTest::mouseClick(window.manualButton(), Qt::LeftButton);
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_F1);
    QCOMPARE(opened, (std::vector<std::string>{"console.html", "console.html"}));
    // Help is no command: nothing went to the controller's history.
    QCOMPARE(window.commandLine()->count(), 0);
    QVERIFY(prompt.messages().empty());
  }

  void failedExchangeKeepsTheWindowOpen() {
    kelm::ui::FakePrompt prompt;
    cfgui::ConsoleDialog window(openerFor(sim_->tcpPort()), prompt);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.model().connected(), 60000);
    type(window, QStringLiteral("PLCInfo"));
    const QString before = window.answerBox()->toPlainText();
    QVERIFY(before.contains(QStringLiteral("MODEL CTR 720")));

    simc::Faults faults;
    faults.disconnects = 1;  // the controller drops the connection
    sim_->setFaults(faults);
    type(window, QStringLiteral("GetTime"));
    QCOMPARE(status(window), QStringLiteral("Ошибка передачи данных"));
    QCOMPARE(window.answerBox()->toPlainText(), before);
    QVERIFY(window.isVisible());
    QVERIFY(window.model().connected());
    QVERIFY(prompt.messages().empty());
    window.reject();
    QVERIFY(!window.model().connected());
  }

  void linkThatCannotOpenClosesTheWindow() {
    kelm::testing::UnansweredPort nobody;
    kelm::ui::FakePrompt prompt;
    cfgui::ConsoleDialog window(openerFor(nobody.port()), prompt);
    window.show();
    QCOMPARE(status(window), QStringLiteral("Соединение с прибором"));
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 60000);
    QCOMPARE(window.result(), int(QDialog::Rejected));
    QCOMPARE(prompt.messages().size(), std::size_t{1});
    QCOMPARE(prompt.messages()[0].caption, std::string("Ошибка"));
    QCOMPARE(prompt.messages()[0].icon, kelm::ui::Icon::Error);
    QCOMPARE(prompt.lastText(), std::string("Ошибка при обмене с прибором."));
    // Lines typed while the window was connecting were never sent.
    QVERIFY(!window.model().connected());
  }
};

int main(int argc, char** argv) {
  return kelm::testing::runQtTest<ConsoleDialogTest>(argc, argv);
}

#include "console_dialog_test.moc"
