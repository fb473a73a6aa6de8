/*
 * Runs the whole flashing procedure through one Flashing object. Flashing::flash checks both image
 * files, opens the boot port and stacks a PortLink and a BootDialogue on it. It then walks the
 * boot loader's prompts: the boot loader is sent twice, the kernel once, then come the format
 * question and the wait for the new kernel. Every failing step throws Failed through check, wait,
 * answer, sendImage or pause. run catches it, closes the port and returns it as the Outcome; only
 * a finished flash goes on to writeDataFiles.
 */
#include <algorithm>
#include <fstream>
#include <system_error>

#include "fwupdate/link/boot_dialogue.h"
#include "fwupdate/link/procedures.h"
#include "fwupdate/link/texts.h"
#include "fwupdate/link/xmodem.h"

namespace kelm::fwupdate {

namespace {

constexpr auto kCoreSilenceWait = std::chrono::milliseconds(12000);
constexpr auto kSettleWait = std::chrono::milliseconds(3000);
constexpr auto kWaitSlice = std::chrono::milliseconds(100);
// Byte count of boot loader output taken as 100% while the flash disk is formatted.
constexpr std::uint64_t kFormatProgressTotal = 6144;

// One run of the procedure: the open port, the received text, the progress.
class Flashing {
 public:
  Flashing(const FlashJob& job, FlashContext& context) : job_(job), context_(context) {}

  Outcome run();

 private:
  // Thrown by every failing step and caught only in run, so flash reads as a straight sequence.
  struct Failed {
    int code;
    std::string where;
  };

  void check(int code, const std::string& where) {
    if (code != kSuccess) throw Failed{code, where};
  }
  void wait(std::string_view prompt, const std::function<void(std::size_t)>& onBytes = {}) {
    check(dialogue_->waitForText(prompt, onBytes), "waiting for \"" + std::string(prompt) + "\"");
  }
  void answer(char letter) {
    check(dialogue_->answer(letter), std::string("answering '") + letter + "'");
  }
  void sendImage(const char* file, const char* pass);
  void tell(const char* message) {
    context_.prompt.message(message, text::kCaptionPrefix + job_.controllerName, ui::Icon::Warning,
                            ui::Buttons::Ok);
  }
  void pause(std::chrono::milliseconds length, const char* where);
  void advance(std::uint64_t bytes, std::uint64_t total);
  void formatFlashDisk();
  void flash();

  const FlashJob& job_;
  FlashContext& context_;
  std::unique_ptr<serial::SerialPort> port_;
  std::unique_ptr<PortLink> link_;
  std::unique_ptr<BootDialogue> dialogue_;
  std::uint64_t progressTotal_ = 1;
  std::uint64_t counted_ = 0;
};

// Zero for a missing, unreadable, non-regular or empty file; `missing` then holds the path, and
// when both images fail the later call's path is the one kept.
std::uint64_t fileSize(const std::filesystem::path& path, std::string& missing) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || !std::filesystem::is_regular_file(path, ec) || size == 0) {
    missing = path.generic_string();
    return 0;
  }
  return size;
}

void Flashing::advance(std::uint64_t bytes, std::uint64_t total) {
  counted_ += bytes;
  // Percent of the running total, capped at 100. Example: a 1000-byte loader and an 8000-byte
  // kernel give a total of 10000, so after the first loader send the bar shows 10%.
  const std::uint64_t percent = std::min<std::uint64_t>(100, counted_ * 100 / total);
  context_.view.setProgress(static_cast<int>(percent));
}

void Flashing::pause(std::chrono::milliseconds length, const char* where) {
  const auto until = context_.clock.now() + length;
  while (context_.clock.now() < until) {
    if (context_.abort != nullptr && context_.abort->isSet()) throw Failed{kCancelled, where};
    // Sleeps in slices of at most 100 ms so the abort event is seen within one slice.
    context_.clock.sleepUntil(std::min(until, context_.clock.now() + kWaitSlice));
  }
}

void Flashing::sendImage(const char* file, const char* pass) {
  const std::string where = std::string("sending ") + file + " (" + pass + ")";
  std::ifstream in(job_.folder / file, std::ios::binary);
  if (!in) throw Failed{kIoFailed, where + ": the file cannot be opened"};
  xmodem::Hooks hooks;
  hooks.blockSent = [&](std::size_t bytes) { advance(bytes, progressTotal_); };
  hooks.cancelledByReceiver = [&] {
    context_.prompt.message(text::kUnknownError, ui::kCaptionError, ui::Icon::Error,
                            ui::Buttons::Ok);
  };
  xmodem::Result r = xmodem::send(*link_, in, hooks);
  if (r.code != kSuccess) {
    throw Failed{r.code, where + (r.inEot ? ": end of transmission"
                                          : ": block " + std::to_string(r.lastBlock))};
  }
}

void Flashing::formatFlashDisk() {
  context_.view.setProgressRange(100);
  // The format output has its own scale: counted_ restarts, and 3072 received bytes show 50%.
  counted_ = 0;
  context_.view.setProgress(0);
  context_.view.showStatus(text::kFormatting);
  answer('y');
  wait(text::kBadPages, [&](std::size_t bytes) { advance(bytes, kFormatProgressTotal); });
  // The report is cut from the text received since the reset before the kernel send.
  tell(formatReport(dialogue_->received()).c_str());
}

void Flashing::flash() {
  std::string missing;
  const std::uint64_t kernel = fileSize(job_.folder / text::kKernelImage, missing);
  const std::uint64_t loader = fileSize(job_.folder / text::kBootLoaderImage, missing);
  // Both images are checked before the controller is touched: a boot loader
  // replaced without a kernel to follow leaves the controller unusable.
  if (!missing.empty()) throw Failed{kIoFailed, missing + " is missing or empty"};
  // Progress counts bytes over all three sends, since counted_ is not reset between them; the
  // non-empty check above keeps this total above zero.
  progressTotal_ = kernel + 2 * loader;

  check(openBootPort(context_.opener, bootPortName(job_.portNumber), kFlashReadConstantMs, port_),
        "opening " + bootPortName(job_.portNumber));
  link_ = std::make_unique<PortLink>(*port_, context_.abort);
  dialogue_ = std::make_unique<BootDialogue>(*link_);

  dialogue_->clear();
  wait(text::kReceiverReady);
  dialogue_->clear();
  sendImage(text::kBootLoaderImage, "first time");

  wait(text::kAskUploadTarget);
  answer('b');
  wait(text::kBootLoaderSizeNote);
  tell(text::kRemoveJumper);

  // Replacing the text drops the ready prompt seen before the first send, which would otherwise
  // satisfy this wait at once.
  dialogue_->reset(" ");
  wait(text::kReceiverReady);
  sendImage(text::kBootLoaderImage, "second time");

  wait(text::kAskEraseKernel);
  answer('y');
  wait(text::kAskPowerCycle);
  tell(text::kPressReset);

  wait(text::kAskKernelTarget);
  answer('k');
  // Also drops the power-cycle prompt answered above, so the wait for it after the format question
  // needs fresh output.
  dialogue_->reset(" ");
  wait(text::kReceiverReady);
  sendImage(text::kKernelImage, "kernel");

  context_.view.showStatus(text::kTransferred);
  wait(text::kAskEraseFfs);
  if (job_.format) {
    formatFlashDisk();
  } else {
    answer('n');
  }
  wait(text::kAskPowerCycle);
  tell(text::kPressReset);

  // The new kernel may restart without a word; its own start-up then takes
  // about this long.
  if (int r = dialogue_->waitForText(text::kCoreLoaded); r == kNoAnswer) {
    pause(kCoreSilenceWait, "waiting for the new kernel");
  } else {
    check(r, std::string("waiting for \"") + text::kCoreLoaded + "\"");
  }
  // Then a fixed settle time; leftover input is purged and the port closed and released before the
  // data files are written.
  pause(kSettleWait, "waiting for the new kernel");
  link_->purge();
  port_->close();
  port_.reset();
}

Outcome Flashing::run() {
  try {
    flash();
  } catch (const Failed& failed) {
    // The port may still be open when a step after opening it failed.
    if (port_ != nullptr) port_->close();
    return {failed.code, failed.where};
  }
  return writeDataFiles(job_, context_);
}

}  // namespace

Outcome runFlashing(const FlashJob& job, FlashContext& context) {
  context.view.setProgressRange(100);
  context.view.setProgress(0);
  return Flashing(job, context).run();
}

}  // namespace kelm::fwupdate
