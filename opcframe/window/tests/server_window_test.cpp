// The output channel between poll threads and the window, the tray host,
// and the event loop that ends with the server.
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "opcframe/frame/server_frame.h"
#include "opcframe/window/output_channel.h"
#include "opcframe/window/server_window_loop.h"
#include "opcframe/window/tray_host.h"
#include "platform/ui/fake_prompt.h"
#include "tests/support/qt_test_main.h"

using kelm::opcframe::OutputChannel;
using kelm::opcframe::TrayHost;

namespace {

struct Received {
  std::string text;
  std::int32_t key;
};

}  // namespace

class ServerWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Several poll threads post at once, below the bound: every line arrives
  // on the GUI thread, each thread's lines in their order.
  void channelDeliversEveryLineBelowTheBound() {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    OutputChannel channel(kThreads * kPerThread);
    std::vector<Received> got;
    bool onGuiThread = true;
    channel.setReceiver([&](const std::string& text, std::int32_t key) {
      onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
      got.push_back({text, key});
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&channel, t] {
        for (int i = 0; i < kPerThread; ++i) channel.post(std::to_string(i), t);
      });
    }
    for (auto& thread : threads) thread.join();
    QTRY_COMPARE(got.size(), std::size_t{kThreads * kPerThread});
    QVERIFY(onGuiThread);
    QCOMPARE(channel.droppedTotal(), std::size_t{0});
    std::map<std::int32_t, int> next;
    for (const Received& line : got) {
      QCOMPARE(line.text, std::to_string(next[line.key]));
      ++next[line.key];
    }
    QCOMPARE(next.size(), std::size_t{kThreads});
  }

  // A window that does not take its lines (the GUI thread is busy) never
  // makes a poll thread wait, and at most `capacity` lines wait; the view
  // is told once how many were dropped, then gets the newest lines.
  void channelStaysBoundedAndSaysWhatItDropped() {
    OutputChannel channel(10);
    std::vector<Received> got;
    channel.setReceiver([&](const std::string& text, std::int32_t key) {
      got.push_back({text, key});
    });
    // The GUI thread is not running its loop while this thread posts.
    std::thread poster([&channel] {
      for (int i = 0; i < 1000; ++i) channel.post("line " + std::to_string(i), 5);
    });
    poster.join();
    QCOMPARE(channel.waiting(), std::size_t{10});
    QCOMPARE(channel.droppedTotal(), std::size_t{990});
    QTRY_COMPARE(got.size(), std::size_t{11});
    QCOMPARE(got.front().text, std::string(kelm::opcframe::kDroppedLinesText) + "990\r\n");
    QCOMPARE(got.front().key, kelm::opcframe::kAlwaysShownKey);
    QCOMPARE(got[1].text, std::string("line 990"));
    QCOMPARE(got.back().text, std::string("line 999"));
    // The next batch has nothing dropped and no notice.
    channel.post("after", 5);
    QTRY_COMPARE(got.size(), std::size_t{12});
    QCOMPARE(got.back().text, std::string("after"));
  }

  // Lines posted before the window is there wait for it.
  void channelKeepsLinesUntilAReceiverIsSet() {
    OutputChannel channel(100);
    channel.post("early", 3);
    QCoreApplication::processEvents();
    std::vector<Received> got;
    channel.setReceiver([&](const std::string& text, std::int32_t key) {
      got.push_back({text, key});
    });
    QCOMPARE(got.size(), std::size_t{1});
    QCOMPARE(got.front().text, std::string("early"));
  }

  void tipIsTheTitleCutToTheServersLength() {
    struct Case {
      QString title;
      int length;
      QString tip;
    } cases[] = {
        {"KELM.MODBUS - работа в режиме OPC-сервера", 63,
         "KELM.MODBUS - работа в режиме OPC-сервера"},
        {QString(70, QChar(u'ж')), 63, QString(63, QChar(u'ж'))},
        {QString(130, 'x'), 128, QString(128, 'x')},
    };
    for (const Case& c : cases) {
      QWidget window;
      window.setWindowTitle(c.title);
      auto* host = new TrayHost(window, kelm::opcframe::serverIcon("K"), c.length);
      QCOMPARE(host->icon()->toolTip(), c.tip);
    }
  }

  // The window starts hidden (minimised where there is no tray), a click on
  // the icon restores it in the middle of the screen, closing hides it
  // again, and the icon goes with the window.
  void trayHostHidesRestoresAndGoesWithTheWindow() {
    auto* window = new QLabel("окно сервера");
    window->setWindowTitle("KELM.RS485 - работа в режиме OPC - сервера");
    window->resize(300, 200);
    auto* host = new TrayHost(*window, kelm::opcframe::serverIcon("485"), 128);
    host->start();
    QPointer<QSystemTrayIcon> icon = host->icon();
    QVERIFY(icon->isVisible());
    if (host->trayAvailable()) {
      QVERIFY(!window->isVisible());
    } else {
      QVERIFY(window->isMinimized());
    }

    host->activate(QSystemTrayIcon::Context);  // a right click does nothing
    QVERIFY(!window->isVisible() || window->isMinimized());
    host->activate(QSystemTrayIcon::Trigger);
    QTRY_VERIFY(window->isVisible());
    QVERIFY(!window->isMinimized());
    QVERIFY(window->isEnabled());
    const QPoint centre = window->screen()->availableGeometry().center();
    QVERIFY2((window->frameGeometry().center() - centre).manhattanLength() <= 2,
             qPrintable(QString("window centre %1,%2, screen centre %3,%4")
                            .arg(window->frameGeometry().center().x())
                            .arg(window->frameGeometry().center().y())
                            .arg(centre.x())
                            .arg(centre.y())));

    QVERIFY(!window->close());  // refused: serving goes on
    if (host->trayAvailable()) {
      QTRY_VERIFY(!window->isVisible());
    } else {
      QTRY_VERIFY(window->isMinimized());
    }

    delete window;
    QVERIFY(icon.isNull());
  }

  // The server's stop ends the event loop although its window refuses to
  // close; a stop that came before the loop started ends it as well.
  void theLoopEndsWhenTheServerStops() {
    kelm::opcframe::ServerProfile profile;
    profile.programName = "window-loop-test";
    kelm::opcframe::ServerHooks hooks;
    kelm::ui::FakePrompt prompt;
    for (const bool early : {false, true}) {
      kelm::opcframe::ServerFrame frame(profile, hooks, prompt, {});
      QLabel window("окно сервера");
      auto* host = new TrayHost(window, kelm::opcframe::serverIcon("K"), 63);
      host->start();
      host->restore();
      if (early) {
        frame.quit();
      } else {
        QTimer::singleShot(10, [&frame] { frame.quit(); });
      }
      QCOMPARE(kelm::opcframe::runUntilServerStops(frame), 0);
      QVERIFY(window.isVisible() || window.isMinimized());
    }
    QVERIFY(prompt.messages().empty());
  }
};

int main(int argc, char** argv) {
  return kelm::testing::runQtTest<ServerWindowTest>(argc, argv);
}

#include "server_window_test.moc"
