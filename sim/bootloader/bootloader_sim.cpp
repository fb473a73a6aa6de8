/*
 * Runs the simulated controller's serial line. One worker thread alternates, on the same pty
 * master, between the controller's service session and one pass of the boot loader dialogue that
 * BootRun plays. In that pass it prints the banner, takes a boot loader image over XMODEM, waits
 * for 'b', takes a second image, waits for 'y', restarts, waits for 'k', takes the kernel, asks y
 * or n about formatting and restarts again. Shared holds the options, the received images, the
 * answer letters, the format flag and the state text, guarded by its mutex. The getters copy these
 * out under that lock. The flag `serviceStop` is how Reset reaches whatever is running.
 */
#include "sim/bootloader/bootloader_sim.h"

#include <chrono>
#include <string_view>

#include "sim/bootloader/boot_run.h"
#include "sim/bootloader/xmodem_receiver.h"

namespace kelm::sim::bootloader {

namespace {

using controller::FdStream;

// What the boot loader prints.
constexpr std::string_view kBanner = "\r\nKELM boot loader 1.04\r\n";
// Printed before each transfer as three CRC start requests; after it, the receiver sends its own
// 'C' once a second until the sender begins.
constexpr std::string_view kAskReady = "CCC";
constexpr std::string_view kAskUpload =
    "\r\nDo you want to upload kernel ( K ) or bootloader ( B ) in Flash or load kernel in SDRAM "
    "( S )?";
constexpr std::string_view kAskUploadOtherWords = "\r\nUpload what: kernel or boot loader?";
constexpr std::string_view kSizeNote = "\r\nBe sure, what the bootloader`s BINARY less 12Kb!\r\n";
constexpr std::string_view kAskEraseKernel = "\r\nDo you want to erase kernel area?";
constexpr std::string_view kErased = "\r\nKernel area erased.";
constexpr std::string_view kPowerCycle = "\r\nPlease, turn off power and up it again!\r\n";
constexpr std::string_view kAskKernel =
    "\r\nDo you want to upload kernel in Flash( K ) or in SDRAM ( S )?";
constexpr std::string_view kAskEraseFfs = "\r\nDo you want to erase FFS?";
constexpr std::string_view kFormatDone = "\r\nHard format completed! Found ";
constexpr std::string_view kBadPages = " bad pages\r\n";
constexpr std::string_view kCoreLoaded = "\r\nLoading PLC core completed!\r\n";
constexpr std::string_view kUnknownAnswer = "\r\nUnknown answer.";
// Read timeout for answers and for the idle loop; a timeout only repeats the read, so it is not a
// deadline for the user.
constexpr int kIdleMs = 200;

}  // namespace

namespace {

// Plays one pass of the dialogue; it holds only references, so the stream and the shared state
// must outlive run().
class BootRun {
 public:
  BootRun(FdStream& io, BootloaderSim::Shared& sh) : io_(io), sh_(sh) {}

  // True when the new kernel started.
  bool run() {
    // The CAN fault is passed only to the first transfer, while the NAK fault goes to all three.
    const BootFaults& f = sh_.options.faults;
    print(kBanner);
    if (f.silent) return silentFailure("failed: silent");
    if (!receive("first boot loader", {f.nakBlock, f.canBlock})) return false;
    print(f.wrongPrompt ? kAskUploadOtherWords : kAskUpload);
    // With wrong-prompt the answer is still 'b', and a wrong letter repeats the reworded question.
    if (!expect('b', f.wrongPrompt ? kAskUploadOtherWords : kAskUpload)) return false;
    print(kSizeNote);
    if (!receive("second boot loader", {f.nakBlock, 0})) return false;
    print(kAskEraseKernel);
    if (!expect('y', kAskEraseKernel)) return false;
    print(kErased);
    print(kPowerCycle);
    // Simulates the power cycle: the pause comes before the next banner, and bytes sent meanwhile
    // are dropped.
    restart();
    print(kBanner);
    print(kAskKernel);
    if (!expect('k', kAskKernel)) return false;
    if (!receive("kernel", {f.nakBlock, 0})) return false;
    print(kAskEraseFfs);
    // Returns 0 when the line goes, otherwise 'y' or 'n'; with 'n' the format is skipped and
    // `formatted` stays as it was.
    const char format = letter("yn", kAskEraseFfs);
    if (format == 0) return false;
    if (format == 'y') {
      for (int i = 0; i < 64; ++i) print(".");
      // For example, bad-pages 3 gives "Hard format completed! Found 3 bad pages" after 64 dots.
      print(std::string(kFormatDone) + std::to_string(f.badPages) + std::string(kBadPages));
      std::lock_guard lock(sh_.mutex);
      sh_.formatted = true;
    }
    print(kPowerCycle);
    restart();
    print(kCoreLoaded);
    return true;
  }

 private:
  void print(std::string_view text) {
    io_.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // Reads into a throwaway buffer with restartMs as the time limit, so input arriving during the
  // restart is discarded.
  void restart() {
    std::uint8_t sink[64];
    io_.readExact(sink, sizeof sink, sh_.options.restartMs);
  }
  bool silentFailure(const char* state) {
    sh_.setState(state);
    return false;
  }
  // Sets the waiting state before printing the request, so a waiter on "boot: waiting" sees it
  // before the sender can start. Gone leaves the state untouched, and only a finished transfer
  // adds an image.
  bool receive(const char* what, ReceiveFaults faults) {
    sh_.setState(std::string("boot: waiting for the ") + what);
    print(kAskReady);
    BootloaderSim::Bytes image;
    switch (receiveXmodem(io_, image, faults)) {
      case ReceiveEnd::Done:
        break;
      case ReceiveEnd::Cancelled:
        sh_.setState(std::string("failed: transfer of the ") + what + " cancelled");
        return false;
      case ReceiveEnd::NoSender:
        sh_.setState(std::string("failed: no transfer of the ") + what);
        return false;
      case ReceiveEnd::Gone:
        return false;
    }
    std::lock_guard lock(sh_.mutex);
    sh_.images.push_back(std::move(image));
    return true;
  }
  // Waits for one of `allowed`; other letters get the question again.
  char letter(std::string_view allowed, std::string_view question) {
    for (;;) {
      std::uint8_t b = 0;
      const int got = io_.readExact(&b, 1, kIdleMs);
      if (got < 0) return 0;
      if (got == 0) continue;
      // Setting bit 0x20 folds letters to lower case, so 'B' (0x42) becomes 'b' (0x62); answers
      // are recorded in lower case.
      const char c = static_cast<char>(b | 0x20);
      if (allowed.find(c) != std::string_view::npos) {
        std::lock_guard lock(sh_.mutex);
        sh_.answers += c;
        return c;
      }
      if (b == 'C' || b < ' ') continue;  // noise of the transfer just ended
      print(kUnknownAnswer);
      print(question);
    }
  }
  bool expect(char wanted, std::string_view question) {
    // False both for a lost line, where letter gives 0, and never for a wrong letter, which letter
    // keeps asking about.
    return letter(std::string_view(&wanted, 1), question) == wanted;
  }

  FdStream& io_;
  BootloaderSim::Shared& sh_;
};

}  // namespace

// Each call builds a fresh BootRun, so a pass after Reset starts again at the banner.
bool runBootLoader(FdStream& io, BootloaderSim::Shared& shared) {
  return BootRun(io, shared).run();
}

BootloaderSim::BootloaderSim(BootOptions options) : shared_(std::make_shared<Shared>()) {
  // The folder is copied into the service options before `options` is moved into the shared state;
  // the reverse order would copy an emptied path.
  shared_->service.options.folder = options.folder;
  shared_->options = std::move(options);
}

BootloaderSim::~BootloaderSim() {
  stop();
}

// The thread starts only after the pty exists, because run() uses its master descriptor; on
// failure nothing runs and the path is empty.
std::string BootloaderSim::start(const std::string& link) {
  pty_ = serial::Pty::create(link);
  if (!pty_) return {};
  thread_ = std::thread([this] { run(); });
  return pty_->path();
}

// Sets both flags, so a service session and a boot loader pass both end. The join comes before the
// pty is released, since the thread still reads its descriptor.
void BootloaderSim::stop() {
  shared_->service.stop = true;
  shared_->serviceStop = true;
  if (thread_.joinable()) thread_.join();
  pty_.reset();
}

// Ends the current session or pass without stopping the thread; run() then enters the boot loader.
void BootloaderSim::pressReset() {
  shared_->serviceStop = true;
}

void BootloaderSim::run() {
  Shared& sh = *shared_;
  const int fd = pty_->master();
  // `serviceStop` doubles as "Reset was pressed": it ends whatever the line
  // is doing (service session, boot loader run, a failed boot loader idling).
  bool boot = sh.options.startInBootLoader;
  // Clears a Reset pressed before the thread started, so the first stream is not born stopped.
  sh.serviceStop = false;
  while (!sh.service.stop.load()) {
    if (!boot) {
      sh.setState("service");
      // Each stream watches `serviceStop`, so a Reset ends this session.
      FdStream io(fd, false, sh.serviceStop);
      controller::serveSession(io, sh.service, {});
      // Clears the flag before the next stream uses it; otherwise the boot loader pass would end
      // at once.
      sh.serviceStop = false;
      boot = true;
      continue;
    }
    sh.startBoot();
    FdStream io(fd, false, sh.serviceStop);
    // A successful pass returns to the service session on the next loop, standing for the new
    // kernel.
    if (runBootLoader(io, sh)) {
      boot = false;  // the new kernel runs
      continue;
    }
    // A failed boot loader stays silent until the next Reset.
    std::uint8_t sink[64];
    // Input is read and dropped until the stream reports gone, so the line stays silent after a
    // failure.
    FdStream idle(fd, false, sh.serviceStop);
    while (!idle.gone()) idle.readExact(sink, sizeof sink, kIdleMs);
    sh.serviceStop = false;
  }
}

// Returns a copy taken under the mutex, so the caller may keep it while the thread appends.
std::vector<BootloaderSim::Bytes> BootloaderSim::images() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->images;
}

std::string BootloaderSim::answers() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->answers;
}

bool BootloaderSim::formatted() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->formatted;
}

std::string BootloaderSim::state() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state;
}

// rfind(prefix, 0) == 0 is a starts-with test. The predicate runs under the lock, so a state
// already matching returns true at once.
bool BootloaderSim::waitForState(const std::string& prefix, int timeoutMs) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return shared_->state.rfind(prefix, 0) == 0; });
}

}  // namespace kelm::sim::bootloader
