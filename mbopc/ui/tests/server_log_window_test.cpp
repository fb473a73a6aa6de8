// mbopc's server-mode window: only the log and the pause box, on top; the
// log keeps its last 40,000 characters from a line start; a paused log
// drops new lines; the program log's lines reach it through the channel.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTreeView>
#include <string>

#include "mbopc/poll/program_log.h"
#include "mbopc/ui/server_log_window.h"
#include "opcframe/window/output_channel.h"
#include "tests/support/qt_test_main.h"

using namespace kelm;
using namespace kelm::mbopc;

namespace {

// "NNNNN | " and filler up to `length` characters (without the line end).
std::string numbered(int n, int length) {
  std::string line = std::to_string(n) + " | ";
  line.resize(static_cast<std::size_t>(length), 'x');
  return line + "\r\n";
}

}  // namespace

class ServerLogWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void showsOnlyTheLogOnTop() {
    ServerLogWindow window;
    QCOMPARE(window.windowTitle(), QString("KELM.MODBUS - работа в режиме OPC-сервера"));
    QVERIFY(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(window.text()->isReadOnly());
    QCOMPARE(window.pauseBox()->text(), QString("Остановка вывода информации"));
    // Nothing to edit the configuration with: no tree, and the pause box
    // is the only button.
    QVERIFY(window.findChildren<QTreeView*>().isEmpty());
    QCOMPARE(window.findChildren<QAbstractButton*>().size(), 1);
  }

  void keepsTheLast40000CharactersFromALineStart() {
    struct Case {
      int lineLength;  // characters before the line end
      int lines;
    } cases[] = {{99, 500}, {137, 400}, {1000, 45}, {39999, 3}};
    for (const Case& c : cases) {
      ServerLogWindow window;
      for (int i = 0; i < c.lines; ++i) window.addLine(numbered(i, c.lineLength));
      const QString text = window.text()->toPlainText();
      const QString context = QString("lines of %1").arg(c.lineLength);
      QVERIFY2(text.size() <= kLogCharacterLimit, qPrintable(context));
      // What is left starts with a whole line and ends with the newest one.
      const QString first = window.text()->document()->firstBlock().text();
      QVERIFY2(first.size() == c.lineLength, qPrintable(context + ": " + first.left(20)));
      QVERIFY2(window.text()->document()->lastBlock().text().startsWith(
                   QString::number(c.lines - 1) + " | "),
               qPrintable(context));
      // Whole lines only: as many as fit, no fewer.
      const int lineWithBreak = c.lineLength + 1;
      const int kept = window.text()->document()->blockCount();
      QVERIFY2(kept == std::min(c.lines, (kLogCharacterLimit + 1) / lineWithBreak),
               qPrintable(context + QString(": kept %1").arg(kept)));
    }
  }

  void aPausedLogDropsNewLines() {
    ServerLogWindow window;
    window.addLine("12:00:00:000 | before\r\n");
    QTest::mouseClick(window.pauseBox(), Qt::LeftButton);
    window.addLine("12:00:00:001 | while paused\r\n");
    QTest::mouseClick(window.pauseBox(), Qt::LeftButton);
    window.addLine("12:00:00:002 | after\r\n");
    QCOMPARE(window.text()->toPlainText(), QString("12:00:00:000 | before\n12:00:00:002 | after"));
  }

  // The program log's lines, written on another thread, arrive in order.
  void programLogLinesArriveThroughTheChannel() {
    ServerLogWindow window;
    opcframe::OutputChannel channel;
    channel.setReceiver([&window](const std::string& line, std::int32_t) { window.addLine(line); });
    program_log log;
    log.set_serving(true);
    log.set_sink([&channel](const std::string& line) { channel.post(line, -1); });
    std::thread writer([&log] {
      for (int i = 0; i < 50; ++i) log.write("строка %d\r\n", i);
    });
    writer.join();
    QTRY_COMPARE(window.text()->document()->blockCount(), 50);
    QVERIFY(window.text()->document()->firstBlock().text().endsWith(" | строка 0"));
    QVERIFY(window.text()->document()->lastBlock().text().endsWith(" | строка 49"));
  }
};

int main(int argc, char** argv) {
  return kelm::testing::runQtTest<ServerLogWindowTest>(argc, argv);
}

#include "server_log_window_test.moc"
