#pragma once
// The poll engine of one line: a thread that owns the line's port, polls
// its instruments in a fixed cycle (client writes first), keeps their items
// up to date in the toolkit cache and reports each exchange and each cycle
// time to the output sink; in listen mode it only listens.
//
//   LinePoller poller;
//   poller.start({settings, &tags, service, &output, &clock, &stop, &flags, hooks, opener,
//                 onPortFailed});
//   ... shutdown: flags.running = false; stop.set(); poller.join();
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "rs485opc/poll/poll_context.h"

namespace kelm::rs485 {

// Process-wide flags the poll threads read.
struct ServerFlags {
  std::atomic<bool> running{true};        // the server serves
  std::atomic<bool> serviceReady{false};  // the toolkit service and items exist

  // A server frame that keeps these states itself ("Status/active" written
  // and subscribed, the service made) passes them in; when empty, the flag
  // above and the tag space's own flags count.
  std::function<bool()> isServiceReady;
  std::function<bool()> isPollingEnabled;
  std::function<bool()> isStatusActive;
  std::function<opc::TagIndex()> statusTag;

  bool ready() const { return isServiceReady ? isServiceReady() : serviceReady.load(); }
  bool pollingEnabled(const TagSpace& tags) const {
    return isPollingEnabled ? isPollingEnabled() : tags.pollingEnabled();
  }
  bool statusActive(const TagSpace& tags) const {
    return isStatusActive ? isStatusActive() : tags.statusItemActive();
  }
};

// Position marker stages (a diagnostic only).
enum PollPosition : int {
  kPositionIdle = 0,
  kPositionOpening = 1,
  kPositionWaitingForService = 2,
  kPositionStatusItem = 3,
  kPositionWritePass = 4,
  kPositionPolling = 5,  // + the slot being polled * 16
  kPositionPeriodWait = 6,
  kPositionListening = 7,
  kPositionLeaving = 8,
};

inline constexpr const char* kEnteringPollLoopText = "Вход в цикл опросов";
inline constexpr const char* kLeavingPollLoopText = "Выход из цикла опросов";

// Key of a line's cycle-time lines: -(line index) - 2.
std::int32_t cycleTimeKey(int lineIndex);

// The loops of one line, callable without a thread (tests drive cycles one
// by one).
class PollLoop {
 public:
  // `position`, when given, receives the position marker.
  PollLoop(PollContext& context, ServerFlags& flags, std::atomic<int>* position = nullptr);

  // One cycle of the normal loop; the cycle's success flag.
  bool normalCycle();
  // One listen pass and the item updates from it.
  void listenCycle();
  // Loops until the server stops running or the stop event is set.
  void runNormal();
  void runListen();

  int position() const { return *position_; }

 private:
  void mark(int stage) { *position_ = stage; }
  // Waits on the stop event; true when it was set.
  bool waitForStop(sysobj::Clock::Duration d);

  PollContext& context_;
  ServerFlags& flags_;
  std::atomic<int> ownPosition_{kPositionIdle};
  std::atomic<int>* position_;
};

struct LineStart {
  LinePollSettings settings;
  TagSpace* tags = nullptr;
  // For servers whose item space is built with the service (after lines
  // whose ports failed were dropped): asked once the service is ready, when
  // `tags` is null.
  std::function<TagSpace*()> tagsOf;
  opc::Service* service = nullptr;  // null: nothing is pushed
  // For servers whose service is made after the thread starts: asked once
  // the service is ready, when `service` is null.
  std::function<opc::Service*()> serviceOf;
  OutputSink* output = nullptr;
  sysobj::Clock* clock = nullptr;
  sysobj::Event* stop = nullptr;
  ServerFlags* flags = nullptr;
  LineHooks hooks;
  PortOpener opener;  // empty: the real serial port
  // Called from the thread when the port did not open, with the open
  // result; the thread then ends (its slot is cleared).
  std::function<void(int openResult)> onPortFailed;
  // Called from the thread once its port is open.
  std::function<void()> onPortOpened;
};

// The body of a line's poll thread, for servers whose frame makes the
// thread: opens the port, waits for the service, runs the normal or listen
// loop until the stop event, posts the exit line and keeps the calibration.
// `position` receives the position marker.
void runPollLine(const LineStart& start, std::atomic<int>& position);

class LinePoller {
 public:
  using Start = LineStart;

  LinePoller() = default;
  ~LinePoller();
  LinePoller(const LinePoller&) = delete;
  LinePoller& operator=(const LinePoller&) = delete;

  // Starts the line's thread; false when one is running already.
  bool start(Start start);
  // Waits for the thread to end (after the server stopped running and the
  // stop event was set, or after the port failed).
  void join();
  // Whether the thread is alive (false once it ended, also after a port failure).
  bool active() const { return active_; }
  int position() const { return position_; }

 private:
  void run(Start start);

  std::thread thread_;
  std::atomic<bool> active_{false};
  std::atomic<int> position_{kPositionIdle};
};

}  // namespace kelm::rs485
