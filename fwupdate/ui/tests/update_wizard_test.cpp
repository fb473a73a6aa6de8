// The update's six pages offscreen, with the workers replaced: a failed
// address read forces formatting, the MAC and IP checks of "Вперед >",
// "Отмена" during flashing returns to the first page without a message, a
// failure shows its message, and a finished flashing ends on the last page.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "fwupdate/flow/page_texts.h"
#include "fwupdate/link/errors.h"
#include "fwupdate/ui/update_wizard.h"
#include "platform/text/read_all.h"
#include "platform/ui/fake_prompt.h"

using namespace kelm;
using namespace kelm::fwupdate;

namespace {

// Shared by every test, so each one that needs the controller's address file writes
// data/local_addres.dat itself before building the window.
std::filesystem::path sandbox() {
  const char* tmp = std::getenv("KELM_TEST_TMP");
  auto p = std::filesystem::path(tmp != nullptr ? tmp : "/tmp") / "wizard";
  std::filesystem::create_directories(p / "data");
  return p;
}

// The flags are atomics because the backend lambdas run on the wizard's worker thread while the
// test thread changes them between runs.
struct Fakes {
  std::atomic<bool> readOk{false};
  std::atomic<int> flashResult{kSuccess};
  std::atomic<bool> waitForCancel{false};
  std::atomic<int> flashes{0};
  FlashJob lastJob;

  UpdateBackend backend() {
    UpdateBackend b;
    // Ignores the port and the abort event; the read's result is just readOk.
    b.readAddress = [this](int, const sysobj::Event*) { return readOk.load(); };
    b.flash = [this](const FlashJob& job, FlashView& view, ui::Prompt&,
                     const sysobj::Event* abort) {
      lastJob = job;
      ++flashes;
      // The tests wait for this value on the progress bar to know that the flashing worker has
      // started.
      view.setProgress(40);
      // With waitForCancel the fake polls the abort event every 5 ms for up to 60 s and reports
      // kCancelled once it is set; otherwise it returns flashResult at once.
      if (waitForCancel) {
        // Until the window's "Отмена" sets the event (a generous deadline).
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!abort->isSet() && std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (abort->isSet()) return Outcome{kCancelled, "cancelled"};
      }
      return Outcome{flashResult.load(), "scripted"};
    };
    return b;
  }
};

}  // namespace

class UpdateWizardTest : public QObject {
  Q_OBJECT

  std::unique_ptr<UpdateWizard> make(Fakes& fakes, ui::FakePrompt& prompt) {
    // Ports are listed as COM1, COM10, COM2, so index 1 is COM10 and the job's port number is
    // expected to be 10.
    PageFlow flow({"CTR-7", "2.0"}, std::string("3.1"));
    flow.setPorts({"COM1", "COM10", "COM2"});
    return std::make_unique<UpdateWizard>(std::move(flow), sandbox(), fakes.backend(), prompt);
  }

  void click(UpdateWizard& w, int button) {
    // Checking the enabled state first makes a click on a disabled button fail the test instead of
    // doing nothing.
    QVERIFY(w.button(button)->isEnabled());
    QTest::mouseClick(w.button(button), Qt::LeftButton);
  }

  // Through pages 0 and 1 (choosing COM10) to the address page after its read.
  void toAddressPage(UpdateWizard& w) {
    click(w, UpdateWizard::kNextButton);
    QCOMPARE(w.flow().page(), int(kPortPage));
    QCOMPARE(w.portList()->itemText(1), QStringLiteral("COM10"));
    w.portList()->setCurrentIndex(1);
    click(w, UpdateWizard::kNextButton);
    QCOMPARE(w.flow().page(), int(kAddressPage));
    // Next becomes enabled only when the worker's posted read result has reached the window, so
    // this waits for it.
    QTRY_VERIFY(w.button(UpdateWizard::kNextButton)->isEnabled());
  }

  // A shown window on the address page after the controller's file was read.
  std::unique_ptr<UpdateWizard> afterGoodRead(Fakes& fakes, ui::FakePrompt& prompt) {
    std::ofstream(sandbox() / "data/local_addres.dat")
        << "EMAC=00:11:22:33:44:55\r\nIP=C0:A8:00:01\r\n";
    // A successful read makes the flow take the address from the file written above and leaves
    // formatting optional.
    fakes.readOk = true;
    auto w = make(fakes, prompt);
    w->show();
    toAddressPage(*w);
    return w;
  }

 private slots:
  void failedReadForcesFormattingAndChecksTheAddress() {
    // The MAC "x" is not usable, while the IP still is: its last field 09 must appear as "9" in
    // box 3; readOk stays false, so formatting is forced.
    std::ofstream(sandbox() / "data/local_addres.dat") << "EMAC=x\r\nIP=0A:00:00:09\r\n";
    Fakes fakes;
    ui::FakePrompt prompt;
    auto w = make(fakes, prompt);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QCOMPARE(w->windowTitle(), QStringLiteral("Программа смены прошивки CTR-7 на версию 2.0"));
    toAddressPage(*w);
    QVERIFY(w->formatBox()->isChecked());
    QVERIFY(!w->formatBox()->isEnabled());
    QCOMPARE(w->ipBox(3)->text(), QStringLiteral("9"));
    click(*w, UpdateWizard::kNextButton);
    // Next with no valid MAC shows kNoMac and keeps the address page.
    QCOMPARE(prompt.lastText(), std::string(fwupdate::text::kNoMac));
    QCOMPARE(w->flow().page(), int(kAddressPage));
    // Typing two characters moves on to the next box.
    w->macBox(0)->setFocus();
    // Keys always go to whatever has focus, so these six pairs land in the right boxes only if
    // each box hands focus on after two characters.
    for (const char* octet : {"0a", "1b", "2c", "3d", "4e", "5f"})
      QTest::keyClicks(QApplication::focusWidget(), octet);
    QCOMPARE(w->macBox(5)->text(), QStringLiteral("5f"));
    // After the sixth MAC box the focus goes to the first IP box.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->ipBox(0)));
    click(*w, UpdateWizard::kNextButton);
    QCOMPARE(w->flow().page(), int(kJumperPage));
  }

  // "Справка" shows the page's help through the prompt; it is off while the
  // address is read and on the last page.
  void helpOnEveryPage() {
    Fakes fakes;
    // Keeps the flashing page open until Cancel, so its help button can be tried.
    fakes.waitForCancel = true;
    ui::FakePrompt prompt;
    std::ofstream(sandbox() / "data/local_addres.dat")
        << "EMAC=00:11:22:33:44:55\r\nIP=C0:A8:00:01\r\n";
    fakes.readOk = true;
    auto w = make(fakes, prompt);
    w->show();
    // The jumper page expects the same help text as the address page.
    const struct {
      int page;
      const char* help;
    } pages[] = {
        {kWelcomePage, fwupdate::text::kHelpWelcome},   {kPortPage, fwupdate::text::kHelpPort},
        {kAddressPage, fwupdate::text::kHelpAddress},   {kJumperPage, fwupdate::text::kHelpAddress},
        {kFlashingPage, fwupdate::text::kHelpFlashing},
    };
    for (const auto& p : pages) {
      QTRY_COMPARE(w->flow().page(), p.page);
      // On the flashing page Next never has to be enabled.
      QTRY_VERIFY(w->button(UpdateWizard::kNextButton)->isEnabled() || p.page == kFlashingPage);
      click(*w, UpdateWizard::kHelpButton);
      QCOMPARE(prompt.lastText(), std::string(p.help));
      QCOMPARE(prompt.messages().back().caption, std::string(fwupdate::text::kHelp));
      if (p.page != kFlashingPage) click(*w, UpdateWizard::kNextButton);
    }
    // Exactly one message per page means no error box came along with the help.
    QCOMPARE(prompt.messages().size(), std::size(pages));
    // Cancel during the waiting flash sets the abort event; the fake returns kCancelled and the
    // flow goes back to the first page.
    click(*w, UpdateWizard::kCancelButton);
    QTRY_COMPARE(w->flow().page(), int(kWelcomePage));

    // The last page has no help.
    fakes.waitForCancel = false;
    click(*w, UpdateWizard::kNextButton);
    click(*w, UpdateWizard::kNextButton);
    QTRY_VERIFY(w->button(UpdateWizard::kNextButton)->isEnabled());
    click(*w, UpdateWizard::kNextButton);
    click(*w, UpdateWizard::kNextButton);
    QTRY_COMPARE(w->flow().page(), int(kFinalPage));
    // Help is enabled only when the flow allows it and the page has a non-empty help text.
    QVERIFY(!w->button(UpdateWizard::kHelpButton)->isEnabled());
  }

  void cancelDuringFlashingReturnsToTheFirstPageQuietly() {
    Fakes fakes;
    fakes.waitForCancel = true;
    ui::FakePrompt prompt;
    auto w = afterGoodRead(fakes, prompt);
    QVERIFY(!w->formatBox()->isChecked());
    QVERIFY(w->formatBox()->isEnabled());
    QCOMPARE(w->macBox(5)->text(), QStringLiteral("55"));
    // The last IP field becomes 7; the file checked below must show it as 07, proving the typed
    // fields were stored before flashing.
    w->ipBox(3)->setText("7");
    click(*w, UpdateWizard::kNextButton);
    click(*w, UpdateWizard::kNextButton);
    QCOMPARE(w->flow().page(), int(kFlashingPage));
    QTRY_COMPARE(w->progress()->value(), 40);
    // Back is off while the worker flashes.
    QVERIFY(!w->button(UpdateWizard::kBackButton)->isEnabled());
    QCOMPARE(fakes.lastJob.portNumber, 10);
    QVERIFY(!fakes.lastJob.format);
    // Page 4 wrote the address from page 2 for the data files.
    std::ifstream in(sandbox() / "data/local_addres.dat");
    const std::string written = kelm::text::readAll(in);
    QCOMPARE(written, std::string("EMAC=00:11:22:33:44:55\r\nIP=C0:A8:00:07\r\n"));
    click(*w, UpdateWizard::kCancelButton);
    QTRY_COMPARE(w->flow().page(), int(kWelcomePage));
    QVERIFY(w->isVisible());
    // A cancel triggered by the user must not show any message.
    QVERIFY(prompt.messages().empty());
    // On the first page the close button closes like "Отмена".
    QVERIFY(w->close());
    QCOMPARE(w->result(), int(QDialog::Rejected));
  }

  void failureShowsItsMessageAndSuccessEndsOnTheLastPage() {
    Fakes fakes;
    // With kNoAnswer the flow is expected to return to the first page and show its error text with
    // the "Ошибка" caption.
    fakes.flashResult = kNoAnswer;
    ui::FakePrompt prompt;
    auto w = afterGoodRead(fakes, prompt);
    click(*w, UpdateWizard::kNextButton);
    click(*w, UpdateWizard::kNextButton);
    QTRY_COMPARE(w->flow().page(), int(kWelcomePage));
    QCOMPARE(prompt.lastText(), std::string("Контроллер не отвечает!"));
    QCOMPARE(prompt.messages().back().caption, std::string("Ошибка"));

    fakes.flashResult = kSuccess;
    // readOk is still true from afterGoodRead, so the second run reads the address successfully
    // again.
    toAddressPage(*w);
    click(*w, UpdateWizard::kNextButton);
    click(*w, UpdateWizard::kNextButton);
    QTRY_COMPARE(w->flow().page(), int(kFinalPage));
    // The final text must name the target version "3.1" given to the flow in make.
    QVERIFY(w->finalLabel()->text().contains(QStringLiteral("не ниже № 3.1.")));
    QVERIFY(w->button(UpdateWizard::kFinishButton)->isEnabled());
    QVERIFY(w->button(UpdateWizard::kFinishButton)->isDefault());
    QVERIFY(!w->button(UpdateWizard::kNextButton)->isEnabled());
    // The window's close button acts as "Готово" here ("Отмена" is off).
    QVERIFY(!w->button(UpdateWizard::kCancelButton)->isEnabled());
    // On the last page reject turns into accept, so closing yields Accepted.
    QVERIFY(w->close());
    QCOMPARE(w->result(), int(QDialog::Accepted));
    // One failed and one successful flashing.
    QCOMPARE(fakes.flashes.load(), 2);
  }
};

QTEST_MAIN(UpdateWizardTest)
#include "update_wizard_test.moc"
