// The flashing procedure against a scripted boot loader on an in-memory
// port: the order of prompts, answers, images and message boxes, the format
// report, and the failures a user must be told about exactly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "fwupdate/link/boot_dialogue.h"
#include "fwupdate/link/procedures.h"
#include "fwupdate/link/tests/scripted_receiver.h"
#include "fwupdate/link/texts.h"
#include "platform/serial/memory_port.h"
#include "platform/sysobj/virtual_clock.h"
#include "platform/ui/fake_prompt.h"

namespace kelm::fwupdate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScriptedReceiver;

// Keeps what the procedure shows instead of drawing it, so tests can check the status texts, the
// progress range and the last progress value afterwards.
class RecordingView final : public FlashView {
 public:
  void showStatus(const std::string& text) override { statuses.push_back(text); }
  void setProgressRange(int maximum) override { range = maximum; }
  // Values are kept in order; onProgress lets a test act at the moment a value arrives, as the
  // cancel test does to set the abort event during the transfer.
  void setProgress(int value) override {
    progress.push_back(value);
    if (onProgress) onProgress(value);
  }
  std::function<void(int)> onProgress;
  std::vector<std::string> statuses;
  int range = 0;
  std::vector<int> progress;
};

// Writes bytes 0, 1, 2 and so on, wrapping at 256, after creating the parent folders; only the
// size matters, because it fixes how many 128-byte blocks the image takes.
void writeFile(const fs::path& path, std::size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i));
}

// The port owns its device and is closed inside the procedure; the test's
// boot loader lives on in the fixture so it can be asked afterwards.
class DeviceOfFixture final : public serial::SimDevice {
 public:
  explicit DeviceOfFixture(serial::SimDevice& device) : device_(device) {}
  void onReceive(std::span<const std::uint8_t> bytes, sysobj::Clock::TimePoint wireEnd,
                 serial::SimLine& line) override {
    device_.onReceive(bytes, wireEnd, line);
  }
  void onModemLine(serial::ModemLine which, bool on, sysobj::Clock::TimePoint at,
                   serial::SimLine& line) override {
    device_.onModemLine(which, on, at, line);
  }
  std::optional<sysobj::Clock::TimePoint> onTick(sysobj::Clock::TimePoint now,
                                                 serial::SimLine& line) override {
    return device_.onTick(now, line);
  }

 private:
  // A reference, not ownership: when the procedure destroys the port, only this forwarder goes
  // with it.
  serial::SimDevice& device_;
};

class Flashing : public ::testing::Test {
 protected:
  // Starts each test from a fresh folder under KELM_TEST_TMP or /tmp, removing whatever an earlier
  // test left there.
  Flashing() {
    const char* tmp = std::getenv("KELM_TEST_TMP");
    folder = fs::path(tmp != nullptr ? tmp : "/tmp") / "flash";
    fs::remove_all(folder);
    writeFile(folder / text::kBootLoaderImage, 200);  // 2 blocks
    writeFile(folder / text::kKernelImage, 300);      // 3 blocks
    fs::create_directories(folder / text::kDataFolder);
    job.folder = folder;
    // Port number 4 has to reach the opener as the name "COM4", which the first test checks.
    job.portNumber = 4;
    job.controllerName = "CTR-7";
    // The opener records the name it was asked for and builds an in-memory port on the virtual
    // clock. It attaches the forwarder and puts initialText in the port's input, so the banner is
    // there as soon as the procedure opens the port.
    context.opener = [this](const std::string& name) {
      openedName = name;
      auto port = std::make_unique<serial::MemoryPort>(clock, name);
      port->attach(std::make_unique<DeviceOfFixture>(*bootLoader));
      // Read when the port is opened, so a test that changes initialText before runFlashing
      // changes what the boot loader first prints.
      const std::string ready = initialText;
      port->deliverNow(
          std::span(reinterpret_cast<const std::uint8_t*>(ready.data()), ready.size()));
      return serial::OpenResult{serial::Status::Ok, 0, std::move(port)};
    };
  }

  // Events: 1-3 first boot loader (2 blocks, EOT), 4 'b', 5-7 second boot
  // loader, 8 'y', 9 'k', 10-13 kernel (3 blocks, EOT), 14 'n' or 'y'.
  void scriptWholeDialogue(const std::string& afterFormatAnswer) {
    // Each textAfter ties boot loader output to an event count of the receiver. Two entries on the
    // same event are both sent, each after its own delay.
    auto& r = *bootLoader;
    r.textAfter(3, std::string("\r\n") + text::kAskUploadTarget);
    r.textAfter(4, std::string("b\r\n") + text::kBootLoaderSizeNote);
    r.textAfter(4, "CCC", 1s);
    r.textAfter(7, std::string("\r\n") + text::kAskEraseKernel);
    r.textAfter(8, std::string("y\r\nErasing...done\r\n") + text::kAskPowerCycle);
    r.textAfter(8, std::string("\r\nBOOT\r\n") + text::kAskKernelTarget, 500ms);
    r.textAfter(9, "CCC", 1s);
    r.textAfter(13, std::string("\r\n") + text::kAskEraseFfs);
    // afterFormatAnswer carries the echo of the user's answer and any report, and it comes before
    // the power-cycle prompt; the format test puts the hard-format report here.
    r.textAfter(14, afterFormatAnswer + text::kAskPowerCycle);
    r.textAfter(14, std::string("\r\nKernel starting\r\n") + text::kCoreLoaded, 2s);
  }

  sysobj::VirtualClock clock;
  ui::FakePrompt prompt;
  RecordingView view;
  sysobj::Event abort;
  // Declared after clock, prompt, view and abort, because members are built in declaration order
  // and the context holds references to them.
  FlashContext context{clock, prompt, view, &abort};
  FlashJob job;
  fs::path folder;
  // Owned by the fixture, so the blocks, EOTs and letters it recorded can still be read after the
  // port is gone.
  std::unique_ptr<ScriptedReceiver> bootLoader = std::make_unique<ScriptedReceiver>();
  // Ends in the receiver-ready text "CCC" so the first transfer can start; one test removes it.
  std::string initialText = "Boot loader 1.2\r\nCCC";
  std::string openedName;
};

TEST_F(Flashing, WholeDialogueInOrderWithoutFormatting) {
  scriptWholeDialogue("n\r\n");
  const Outcome o = runFlashing(job, context);
  // o.where names the failing step and is printed if the assertion fails.
  ASSERT_EQ(o.code, kSuccess) << o.where;
  EXPECT_EQ(openedName, "COM4");
  const std::string caption = std::string(text::kCaptionPrefix) + "CTR-7";
  const auto shown = prompt.messages();
  // Without formatting there are three boxes: the jumper one, then reset twice, all under the
  // caption built from the controller name.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].text, text::kRemoveJumper);
  EXPECT_EQ(shown[1].text, text::kPressReset);
  EXPECT_EQ(shown[2].text, text::kPressReset);
  for (const auto& m : shown) EXPECT_EQ(m.caption, caption);
  EXPECT_EQ(view.statuses, std::vector<std::string>{text::kTransferred});
  EXPECT_EQ(view.progress.back(), 100);
}

TEST_F(Flashing, FormattingShowsTheBootLoadersReportInRussian) {
  job.format = true;
  // With format set, the third of four boxes is the translated report, and a second status tells
  // of formatting.
  scriptWholeDialogue("y\r\n....Hard format completed! Found 3 bad pages\r\n");
  const Outcome o = runFlashing(job, context);
  ASSERT_EQ(o.code, kSuccess) << o.where;
  const auto shown = prompt.messages();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[2].text, "Форматирование завершено! Найдено 3 испорченной памяти!");
  EXPECT_EQ(shown[2].icon, ui::Icon::Warning);
  EXPECT_EQ(view.statuses, (std::vector<std::string>{text::kTransferred, text::kFormatting}));
}

TEST_F(Flashing, BootLoaderWithoutCccEndsWithErrorFiveAfterTheReadTimeout) {
  // Without "CCC" the procedure waits out a whole read, fails with kNoAnswer and shows no message
  // box.
  initialText = "Boot loader 1.2\r\n";
  const auto started = clock.now();
  const Outcome o = runFlashing(job, context);
  EXPECT_EQ(o.code, kNoAnswer);
  EXPECT_NE(o.where.find("CCC"), std::string::npos) << o.where;
  // 80 bytes asked: 20 ms each plus the 7000 ms constant.
  EXPECT_GE(clock.now() - started, 7000ms + 80 * 20ms);
  EXPECT_TRUE(prompt.messages().empty());
}

TEST_F(Flashing, WrongPromptIsNeverAnswered) {
  // Event 3 is the answer to the EOT after the two bootloader blocks; the prompt that follows is
  // not one the procedure knows.
  bootLoader->textAfter(3, "\r\nDo you want to format everything?");
  const Outcome o = runFlashing(job, context);
  EXPECT_EQ(o.code, kNoAnswer);
  // Empty letters mean that no answer letter, not even 'b', went out.
  EXPECT_EQ(bootLoader->letters(), "");
}

TEST_F(Flashing, MissingKernelStopsBeforeThePortIsOpened) {
  // The images are checked before the opener runs, so openedName stays empty.
  fs::remove(folder / text::kKernelImage);
  const Outcome o = runFlashing(job, context);
  EXPECT_EQ(o.code, kIoFailed);
  EXPECT_NE(o.where.find("Ethernet.bin"), std::string::npos) << o.where;
  EXPECT_TRUE(openedName.empty());
}

TEST_F(Flashing, PortThatCannotBeOpenedIsErrorEight) {
  // A NotFound status with no port must map to kPortNotOpened.
  context.opener = [](const std::string&) {
    return serial::OpenResult{serial::Status::NotFound, 2, nullptr};
  };
  EXPECT_EQ(runFlashing(job, context).code, kPortNotOpened);
}

TEST_F(Flashing, CancelDuringTheTransferIsErrorTwo) {
  // The user presses "Отмена" once the first block has gone out.
  view.onProgress = [&](int percent) {
    // The first value above zero comes after the first block has been sent, so abort stops the
    // transfer before the second and the receiver holds one block.
    if (percent > 0) abort.set();
  };
  const Outcome o = runFlashing(job, context);
  EXPECT_EQ(o.code, kCancelled);
  EXPECT_NE(o.where.find("Floader.bin (first time)"), std::string::npos) << o.where;
  EXPECT_EQ(bootLoader->blocks().size(), 1u);
}

TEST(FormatReport, CutsAndTranslates) {
  // Only the report line is expected to remain; the noise before it and "Please" after it are
  // dropped, and the count 0 is kept in the translation.
  EXPECT_EQ(formatReport("noise y\r\nHard format completed! Found 0 bad pages\r\nPlease"),
            "Форматирование завершено! Найдено 0 испорченной памяти!");
}

}  // namespace
}  // namespace kelm::fwupdate
