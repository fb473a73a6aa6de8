// The server window's output view: the filter entries built from the
// instruments, which lines each entry lets through, the pause, the
// always-shown key, the time prefix, the 450-line limit and the position
// button, through the model and through the real widgets.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <string>
#include <vector>

#include "opcframe/window/output_channel.h"
#include "platform/ui/fake_prompt.h"
#include "rs485opc/bus/exchange_text.h"
#include "rs485opc/poll/output_sink.h"
#include "rs485opc/ui/output_channel_sink.h"
#include "rs485opc/ui/output_page.h"
#include "rs485opc/ui/server_window.h"
#include "tests/support/qt_test_main.h"

using namespace kelm;
using namespace kelm::rs485;

namespace {

// COM1: a DV101 (span 8) at 8-bit 8, a DV106 v1.0016 (span 2) at 11-bit
// 300, a DV104 (span 1) at 8-bit 40. COM3: a DV113 at 8-bit 5.
_DriverCfg twoLines() {
  _DriverCfg cfg;
  cfg.lines[0].used = 1;
  cfg.lines[0].devices[0] = {0, 8, 0};
  cfg.lines[0].devices[1] = {1, 300, 14};
  cfg.lines[0].devices[3] = {0, 40, 3};
  cfg.lines[2].used = 1;
  cfg.lines[2].devices[0] = {0, 5, 26};
  return cfg;
}

std::int32_t exchangeKey(int line, bool address11, int address) {
  return static_cast<std::int32_t>(outputWindowKey(line, address11, address));
}

SystemTime at(int h, int m, int s, int ms) {
  SystemTime t;
  t.hour = h;
  t.minute = m;
  t.second = s;
  t.milliseconds = ms;
  return t;
}

std::vector<std::string> texts(const std::vector<OutputFilter>& filters) {
  std::vector<std::string> out;
  for (const auto& f : filters) out.push_back(f.text);
  return out;
}

}  // namespace

class OutputPageTest : public QObject {
  Q_OBJECT

 private slots:
  void filtersFollowTheInstrumentsOfTheLinesWithTabs() {
    const auto filters = buildOutputFilters(twoLines(), {0, 2});
    const std::vector<std::string> expected = {
        "Вывод для COM1:(DV101 адрес 8 8-битный)",
        "Вывод для COM1:(DV106 v1.0016,1.0018 адрес 300 11-битный)",
        "Вывод для COM1:(DV104 адрес 40 8-битный)",
        "Вывод для COM3:(DV113 адрес 5 8-битный)",
        "Время цикла для порта COM1:",
        "Время цикла для порта COM3:",
        "Все данные",
    };
    QCOMPARE(texts(filters), expected);
    // The keys: line, 11-bit flag, address and the span flag.
    QCOMPARE(filters[0].key, 0 | (8 << 6) | 0x40000);
    QCOMPARE(filters[1].key, 0 | 0x20 | (300 << 6) | 0x20000);
    QCOMPARE(filters[2].key, 0 | (40 << 6));
    QCOMPARE(filters[3].key, 2 | (5 << 6));
    QCOMPARE(filters[4].key, -2);
    QCOMPARE(filters[5].key, -4);
    QCOMPARE(filters[6].key, -1);
    // A line without a tab contributes nothing.
    QCOMPARE(buildOutputFilters(twoLines(), {2}).size(), std::size_t{3});
  }

  void eachFilterShowsOnlyItsLines() {
    const auto filters = buildOutputFilters(twoLines(), {0, 2});
    struct Case {
      std::size_t filter;
      std::int32_t key;
      bool shown;
    } cases[] = {
        // DV101 at 8 answers on 8..15.
        {0, exchangeKey(0, false, 8), true},
        {0, exchangeKey(0, false, 15), true},
        {0, exchangeKey(0, false, 16), false},
        {0, exchangeKey(0, false, 7), false},
        {0, exchangeKey(0, true, 8), false},   // same address, 11-bit
        {0, exchangeKey(2, false, 8), false},  // same address, COM3
        {0, -2, false},                        // COM1's cycle time
        // The span-2 instrument at 11-bit 300 answers on 300 and 301.
        {1, exchangeKey(0, true, 300), true},
        {1, exchangeKey(0, true, 301), true},
        {1, exchangeKey(0, true, 302), false},
        {1, exchangeKey(0, false, 300), false},
        // The single-address one.
        {2, exchangeKey(0, false, 40), true},
        {2, exchangeKey(0, false, 41), false},
        // Cycle-time entries show only their port's cycle-time lines.
        {4, -2, true},
        {4, -4, false},
        {4, exchangeKey(0, false, 8), false},
        {5, -4, true},
        {5, -2, false},
        // "Все данные" shows everything.
        {6, exchangeKey(2, false, 5), true},
        {6, -3, true},
    };
    for (const Case& c : cases) {
      QVERIFY2(filterShows(filters[c.filter], c.key) == c.shown,
               qPrintable(QString("filter %1, key %2").arg(c.filter).arg(c.key)));
    }
  }

  void pauseHoldsEverythingButTheAlwaysShownKey() {
    OutputModel model(buildOutputFilters(twoLines(), {0, 2}));
    QCOMPARE(model.selectedFilter(), std::size_t{6});  // "Все данные"
    model.selectFilter(0);
    const SystemTime t = at(9, 5, 7, 42);
    QVERIFY(model.add("not the instrument\r\n", exchangeKey(0, false, 40), t).empty());
    QCOMPARE(model.add("key -1\r\n", kAllDataKey, t),
             std::vector<std::string>{"09:05:07.042 key -1"});
    model.setPaused(true);
    QVERIFY(model.add("paused\r\n", exchangeKey(0, false, 8), t).empty());
    QCOMPARE(model.add("still\r\n", kAllDataKey, t).size(), std::size_t{1});
    model.setPaused(false);
    QCOMPARE(model.add("again\r\n", exchangeKey(0, false, 12), t).size(), std::size_t{1});
    QCOMPARE(model.lines().size(), std::size_t{3});
  }

  void aTextOfSeveralLinesIsPrefixedOnce() {
    OutputModel model({});
    const auto added = model.add("first\r\nsecond\r\n", 7, at(23, 59, 59, 999));
    QCOMPARE(added, (std::vector<std::string>{"23:59:59.999 first", "second"}));
  }

  void theViewKeepsTheLast450Lines() {
    OutputPage page(buildOutputFilters(twoLines(), {0}), {}, {});
    for (int i = 0; i < 500; ++i) page.showLine("line " + std::to_string(i) + "\r\n", -1);
    QCOMPARE(page.model().lines().size(), std::size_t{450});
    QVERIFY(page.model().lines().front().ends_with(" line 50"));
    QCOMPARE(page.edit()->document()->blockCount(), 450);
    QVERIFY(page.edit()->document()->firstBlock().text().endsWith(" line 50"));
    QVERIFY(page.edit()->document()->lastBlock().text().endsWith(" line 499"));
  }

  // The real widgets: choosing an entry in the combo and ticking the pause
  // box decide what reaches the edit.
  void theWidgetsDriveTheFilterAndThePause() {
    OutputPage page(buildOutputFilters(twoLines(), {0, 2}), {}, {});
    QCOMPARE(page.filterBox()->count(), 7);
    QCOMPARE(page.filterBox()->currentText(), QString("Все данные"));
    page.filterBox()->setCurrentIndex(4);  // COM1's cycle time
    page.showLine("COM1: cycle\r\n", -2);
    page.showLine("COM3: cycle\r\n", -4);
    page.showLine("DV101 exchange\r\n", exchangeKey(0, false, 9));
    QTest::mouseClick(page.pauseBox(), Qt::LeftButton);
    QVERIFY(page.pauseBox()->isChecked());
    page.showLine("COM1: paused cycle\r\n", -2);
    page.showLine("marker\r\n", -1);
    const QString text = page.edit()->toPlainText();
    QVERIFY(text.contains("COM1: cycle"));
    QVERIFY(!text.contains("COM3: cycle"));
    QVERIFY(!text.contains("DV101 exchange"));
    QVERIFY(!text.contains("paused cycle"));
    QVERIFY(text.contains("marker"));
  }

  // The position button posts through the same route as the poll threads.
  void thePositionButtonPostsEveryRunningThreadsMarker() {
    QCOMPARE(pollPositionText({{0, 3}, {2, 11}}),
             std::string("Положение в опросе: COM1:{3};COM3:{11};\r\n"));
    opcframe::OutputChannel channel;
    OutputChannelSink sink(channel);
    OutputPage page(
        buildOutputFilters(twoLines(), {0, 2}),
        [&sink](std::string text, std::int32_t key) { sink.post(std::move(text), key); },
        [] {
          return std::vector<std::pair<int, int>>{{0, 4}, {2, 1}};
        });
    channel.setReceiver([&page](const std::string& t, std::int32_t k) { page.showLine(t, k); });
    page.filterBox()->setCurrentIndex(0);
    page.pauseBox()->setChecked(true);
    QTest::mouseClick(page.positionButton(), Qt::LeftButton);
    QTRY_VERIFY(page.edit()->toPlainText().endsWith("Положение в опросе: COM1:{4};COM3:{1};"));
  }

  void theServerWindowHasTheOutputTab() {
    _DriverCfg cfg = twoLines();
    QCOMPARE(serverTabLines(cfg, [](int i) { return i == 2; }), std::vector<int>{2});
    cfg.showAllPorts = 1;
    QCOMPARE(serverTabLines(cfg, {}).size(), std::size_t{32});
    // Line 1's poll thread runs: its tab comes first, read-only, and the
    // output page is the last tab.
    kelm::ui::FakePrompt prompt;
    ServerWindow window(twoLines(), [](int i) { return i == 0; }, prompt,
                        buildOutputFilters(twoLines(), {0}), {}, {});
    QCOMPARE(window.windowTitle(), QString("KELM.RS485 - работа в режиме OPC - сервера"));
    auto* bar = window.findChild<QTabBar*>();
    QVERIFY(bar != nullptr);
    QCOMPARE(bar->count(), 2);
    QCOMPARE(bar->tabText(0), QString("COM1:"));
    QCOMPARE(bar->tabText(1), QString("Информация"));
    QCheckBox* used = nullptr;
    for (auto* box : window.findChildren<QCheckBox*>()) {
      if (box->text() == QString("Включить направление")) used = box;
    }
    QVERIFY(used != nullptr);
    QVERIFY(!used->isEnabled());  // every line control is read-only
    QVERIFY(!used->isChecked());
    bar->setCurrentIndex(1);
    QTRY_VERIFY(window.outputPage()->isVisibleTo(&window));
    QVERIFY(prompt.messages().empty());
  }
};

int main(int argc, char** argv) {
  return kelm::testing::runQtTest<OutputPageTest>(argc, argv);
}

#include "output_page_test.moc"
