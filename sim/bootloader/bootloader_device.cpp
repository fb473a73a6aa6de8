/*
 * Simulates a controller with a boot loader on a simulated serial line. makeDevice parses the
 * option text and looks up, or creates, the state kept per option text. It then decides whether
 * this opening of the port runs the boot loader or the service session. Each BootloaderDevice
 * joins the line to a socketpair: onReceive writes the program's bytes into one end, the serve
 * thread runs the session on the other, and the pump thread sends the simulator's output back onto
 * the line. receivedImages returns a copy of the images held in the state for an option text.
 */
#include "sim/bootloader/bootloader_device.h"

#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/serial/sim_device.h"
#include "sim/bootloader/boot_run.h"

namespace kelm::sim::bootloader {

namespace {

using Shared = BootloaderSim::Shared;

// The whole text must be a decimal number within [low, high]. "12x", "" or an out-of-range value
// fail and leave out unchanged.
bool parseNumber(std::string_view text, int low, int high, int& out) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return false;
  }
  out = value;
  return true;
}

// Every name opened so far keeps its controller for the life of the process,
// as a device on a real line would.
struct Controllers {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Shared>, std::less<>> byOptions;
};

Controllers& controllers() {
  static Controllers c;
  return c;
}

std::shared_ptr<Shared> controllerFor(const std::string& options, const BootOptions& parsed) {
  Controllers& c = controllers();
  std::lock_guard lock(c.mutex);
  // operator[] inserts an empty pointer for a new key, which is filled below. Keys are the raw
  // option text, so the same settings written differently get separate controllers.
  std::shared_ptr<Shared>& shared = c.byOptions[options];
  if (!shared) {
    shared = std::make_shared<Shared>();
    shared->options = parsed;
    shared->service.options.folder = parsed.folder;
  }
  return shared;
}

// One opening of the port. The simulator's own code runs on a thread over
// one end of a socketpair; a second thread hands what it writes to the
// in-memory line, and what the program writes goes into the other end.
class BootloaderDevice final : public serial::SimDevice {
 public:
  BootloaderDevice(std::shared_ptr<Shared> shared, bool boot)
      : shared_(std::move(shared)), boot_(boot) {}

  // Shutting down the program end makes the pump's read return and ends the stream the serve
  // thread reads. Only then can both joins finish, and the descriptors are closed after the
  // threads are done with them.
  ~BootloaderDevice() override {
    stop_ = true;
    if (program_ >= 0) ::shutdown(program_, SHUT_RDWR);
    if (pump_.joinable()) pump_.join();
    if (serve_.joinable()) serve_.join();
    for (int fd : {program_, device_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void onAttach(serial::SimLine& line) override {
    int ends[2];
    // If socketpair fails, no thread starts and program_ stays -1, so onReceive drops the bytes.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    program_ = ends[0];
    device_ = ends[1];
    serve_ = std::thread([this] { serve(); });
    // The pump holds a reference to line until the destructor joins it.
    pump_ = std::thread([this, &line] { pump(line); });
  }

  void onReceive(std::span<const std::uint8_t> bytes, sysobj::Clock::TimePoint,
                 serial::SimLine&) override {
    std::size_t done = 0;
    while (program_ >= 0 && done < bytes.size()) {
      // MSG_NOSIGNAL makes a closed peer give an error instead of SIGPIPE. The loop covers partial
      // sends, and on an error the rest is dropped.
      const ssize_t n = ::send(program_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  void serve() {
    controller::FdStream io(device_, true, stop_);
    if (!boot_) {
      shared_->setState("service");
      controller::serveSession(io, shared_->service, {});
      return;
    }
    // If the boot loader pass fails, the thread ends and the line stays silent for this opening.
    shared_->startBoot();
    if (runBootLoader(io, *shared_)) {
      shared_->setState("service");
      // The new kernel runs: its service channel answers on this line too.
      controller::serveSession(io, shared_->service, {});
    }
  }

  void pump(serial::SimLine& line) {
    std::uint8_t buffer[512];
    for (;;) {
      // 0 comes back after shutdown or once the serve end closes.
      const ssize_t n = ::read(program_, buffer, sizeof buffer);
      if (n <= 0) return;
      line.send(std::span(buffer, static_cast<std::size_t>(n)), line.clock().now());
    }
  }

  std::shared_ptr<Shared> shared_;
  const bool boot_;
  std::atomic<bool> stop_{false};
  int program_ = -1;
  int device_ = -1;
  std::thread serve_;
  std::thread pump_;
};

std::unique_ptr<serial::SimDevice> makeDevice(std::string_view options, std::string& error) {
  BootOptions parsed;
  if (!parseBootOptions(options, parsed, error)) return nullptr;
  std::shared_ptr<Shared> shared = controllerFor(std::string(options), parsed);
  // Reset with the jumper set: once at the start when asked, then after
  // each file read over the service channel.
  bool boot = false;
  {
    std::lock_guard lock(shared->mutex);
    const int reads = shared->service.filesRead.load();
    if (shared->options.startInBootLoader || reads > shared->readsBeforeBoot) {
      boot = true;
      shared->options.startInBootLoader = false;
      shared->readsBeforeBoot = reads;
    }
  }
  return std::make_unique<BootloaderDevice>(std::move(shared), boot);
}

}  // namespace

bool parseBootOptions(std::string_view text, BootOptions& out, std::string& error) {
  // folder defaults to the current directory. A flag is true for a bare key or "1", and false for
  // any other value.
  out.folder = std::filesystem::current_path();
  for (const serial::SimOption& option : serial::splitSimOptions(text)) {
    const std::string_view key = option.key;
    const std::string_view value = option.value;
    const bool flag = option.bare || value == "1";
    BootFaults& f = out.faults;
    bool ok = true;
    // An empty folder value fails this test and falls through to the last branch, so it is
    // rejected.
    if (key == "folder" && !value.empty()) {
      out.folder = std::filesystem::path(std::string(value));
    } else if (key == "boot") {
      out.startInBootLoader = flag;
    } else if (key == "silent") {
      f.silent = flag;
    } else if (key == "wrong-prompt") {
      f.wrongPrompt = flag;
    } else if (key == "nak-block") {
      ok = parseNumber(value, 1, 1 << 24, f.nakBlock);
    } else if (key == "can-block") {
      ok = parseNumber(value, 1, 1 << 24, f.canBlock);
    } else if (key == "bad-pages") {
      ok = parseNumber(value, 0, 1 << 20, f.badPages);
    } else if (key == "restart-ms") {
      ok = parseNumber(value, 0, 60000, out.restartMs);
    } else {
      // Any unknown key ends the whole parse with an error naming the item.
      ok = false;
    }
    if (!ok) {
      error = "bad boot loader option: " + std::string(option.item);
      return false;
    }
  }
  return true;
}

std::vector<BootloaderSim::Bytes> receivedImages(std::string_view options) {
  std::shared_ptr<Shared> shared;
  {
    Controllers& c = controllers();
    std::lock_guard lock(c.mutex);
    auto it = c.byOptions.find(options);
    // Option text never opened gives an empty list.
    if (it == c.byOptions.end()) return {};
    shared = it->second;
  }
  std::lock_guard lock(shared->mutex);
  // Copied under the state's lock, so the caller gets a consistent snapshot.
  return shared->images;
}

void registerBootloaderSimulator() {
  serial::registerSimulator(kSimulatorKind, makeDevice);
}

}  // namespace kelm::sim::bootloader
