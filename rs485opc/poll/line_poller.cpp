/*
 * Runs one line's polling. runPollLine opens the port through Sio and waits for the service. It
 * then drives a PollLoop in normal or listen mode until the server stops running or the stop event
 * is set. Afterwards it posts the exit text, hands the port's magic values to the writeMagic hook
 * and closes the port. A normal cycle sends the status item when active, polls each instrument in
 * slot order with pending client writes sent first, and posts the cycle time; a listen cycle
 * updates items from what the port heard. The position marker records the current stage
 * throughout, and LinePoller runs the same body on its own thread.
 */
#include "rs485opc/poll/line_poller.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "platform/sysobj/clock_wait.h"
#include "rs485opc/poll/clock_time.h"
#include "rs485opc/poll/listen_update.h"
#include "rs485opc/poll/procedures/procedures.h"

namespace kelm::rs485 {
namespace {

using namespace std::chrono_literals;

// The wait after a cycle that used up its period, the pause after a listen pass that ended at
// once, and the step while waiting for the service.
constexpr auto kShortPause = 10ms;

// Positions of the line's instruments in slot order.
std::vector<int> instrumentsOfLine(TagSpace& tags, int line) {
  std::lock_guard lock(tags.sharedLock());
  std::vector<int> positions;
  const auto& all = tags.instruments();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].lineIndex == line) positions.push_back(static_cast<int>(i));
  // stable_sort keeps instruments that share a slot in their list order.
  std::stable_sort(positions.begin(), positions.end(), [&](int a, int b) {
    return all[static_cast<std::size_t>(a)].slot < all[static_cast<std::size_t>(b)].slot;
  });
  return positions;
}

std::string cycleTimeText(int lineIndex, long long ms) {
  char text[96];
  std::snprintf(text, sizeof text, "COM%i: ВРЕМЯ ОПРОСА ВСЕХ ТЕГОВ %lld(+-10ms)\r\n", lineIndex + 1,
                ms);
  return text;
}

}  // namespace

std::int32_t cycleTimeKey(int lineIndex) {
  return -lineIndex - 2;
}

// Without an outside marker the loop writes to its own, so mark and position always have a target.
PollLoop::PollLoop(PollContext& context, ServerFlags& flags, std::atomic<int>* position)
    : context_(context), flags_(flags), position_(position ? position : &ownPosition_) {}

bool PollLoop::waitForStop(sysobj::Clock::Duration d) {
  return sysobj::waitForStop(context_.clock(), context_.stopEvent(), d);
}

bool PollLoop::normalCycle() {
  TagSpace& tags = context_.tags();
  const int line = context_.line();
  // The status item goes out once per cycle, before any instrument, through the frame's status tag
  // when the frame supplies one.
  if (flags_.statusActive(tags)) {
    mark(kPositionStatusItem);
    context_.pushStatusItem(flags_.statusTag ? flags_.statusTag() : tags.statusTag());
  }
  sysobj::Clock& clock = context_.clock();
  const auto start = clock.now();
  bool success = true;
  // The instrument list is rebuilt each cycle, and the cycle stops at the first instrument reached
  // while polling is disabled.
  for (const int position : instrumentsOfLine(tags, line)) {
    if (!flags_.pollingEnabled(tags)) break;
    // Pending writes are checked before each instrument, so a client write goes out before the
    // next poll instead of at the end of the cycle. The set is taken under the lock and sent
    // outside it.
    if (context_.linePending()) {
      mark(kPositionWritePass);
      context_.setWritePassRunning(true);
      std::set<int> pending;
      {
        std::lock_guard lock(tags.sharedLock());
        pending = tags.takePendingInstruments(line);
      }
      // Only the writes go out: every read phase sees the mark and ends.
      for (const int p : pending) pollInstrument(context_, p);
      context_.setWritePassRunning(false);
    }
    // Marker value is 5 plus 16 times the slot, so slot 3 gives 53.
    mark(kPositionPolling + 16 * tags.instruments()[static_cast<std::size_t>(position)].slot);
    if (!pollInstrument(context_, position)) success = false;
    if (!flags_.running || context_.stopping()) break;
  }
  // One failed exchange in the cycle is enough to recalibrate a port running in old mode.
  if (!success && context_.sio().port().usesOldMode()) context_.sio().port().calibrate();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
  // The time runs from after the status item to after the last instrument, in whole milliseconds,
  // and is posted even when the cycle ended early.
  context_.sio().output().post(cycleTimeText(line, static_cast<long long>(elapsed.count())),
                               cycleTimeKey(line));
  return success;
}

// Cycle starts are kept one period apart: a 300 ms cycle at period 1000 waits 700 ms, and a cycle
// that overran waits only the short pause. The period is read once, when the loop starts.
void PollLoop::runNormal() {
  const auto period = std::chrono::milliseconds(context_.settings().periodMs);
  sysobj::Clock& clock = context_.clock();
  while (flags_.running && !context_.stopping()) {
    const auto start = clock.now();
    normalCycle();
    mark(kPositionPeriodWait);
    const auto took = clock.now() - start;
    if (waitForStop(took < period ? period - took : sysobj::Clock::Duration(kShortPause))) break;
  }
}

void PollLoop::listenCycle() {
  mark(kPositionListening);
  Sio& sio = context_.sio();
  sio.listenPass();
  TagSpace& tags = context_.tags();
  // One time stamp per pass, so every instrument is judged against the same now. Each update runs
  // under the tag lock, and only an instrument that listenUpdate reports as changed is pushed.
  const FileTime now = fileTimeOf(context_.clock());
  for (const int position : instrumentsOfLine(tags, context_.line())) {
    bool changed = false;
    {
      std::lock_guard lock(tags.sharedLock());
      changed = listenUpdate(tags.instruments()[static_cast<std::size_t>(position)],
                             sio.listenCache(), context_.settings().periodMs, now);
    }
    if (changed) context_.pushToCache(position);
  }
}

void PollLoop::runListen() {
  // The transmit line is switched off for the whole listen mode.
  context_.sio().port().transmitLine(false);
  sysobj::Clock& clock = context_.clock();
  while (flags_.running && !context_.stopping()) {
    const auto start = clock.now();
    listenCycle();
    // A pass waits for 20 ms of quiet; one that ended at once met a failing
    // port, which is not to be asked again without a pause.
    if (clock.now() - start < kShortPause && waitForStop(kShortPause)) break;
  }
}

LinePoller::~LinePoller() {
  join();
}

// A second start is refused while the thread object is joinable, even if its body has ended, until
// join is called. A start is also refused when it lacks a tag space (direct or through tagsOf),
// output, clock, stop event or flags. active_ is set before the thread exists, so active() is
// already true when start returns.
bool LinePoller::start(Start start) {
  if (thread_.joinable()) return false;
  if ((!start.tags && !start.tagsOf) || !start.output || !start.clock || !start.stop ||
      !start.flags)
    return false;
  active_ = true;
  thread_ = std::thread([this, s = std::move(start)]() mutable { run(std::move(s)); });
  return true;
}

void LinePoller::join() {
  if (thread_.joinable()) thread_.join();
}

// active_ is cleared however the body returned, port failure included.
void LinePoller::run(Start s) {
  runPollLine(s, position_);
  active_ = false;
}

void runPollLine(const LineStart& s, std::atomic<int>& position) {
  position = kPositionOpening;
  LinePollSettings settings = s.settings;
  // The magic values are read before the port opens, so the port opens with them.
  if (s.hooks.readMagic) {
    const auto [m1, m2] = s.hooks.readMagic();
    settings.sio.magic1 = m1;
    settings.sio.magic2 = m2;
  }
  Sio sio(*s.clock, *s.output, s.opener);
  const int opened = sio.open(settings.sio);
  // On a failed open the callback gets the result, and the body returns without a loop, exit text
  // or magic write.
  if (opened != SioPort::kOpened) {
    if (s.onPortFailed) s.onPortFailed(opened);
    position = kPositionIdle;
    return;
  }
  if (s.onPortOpened) s.onPortOpened();
  // Waits in 10 ms steps until the service is ready, and gives up early on shutdown.
  position = kPositionWaitingForService;
  while (!s.flags->ready() && s.flags->running && !s.stop->isSet()) s.clock->sleepFor(kShortPause);

  // tagsOf is asked only once the service is ready. With no tag space no loop runs, but the exit
  // steps below still do.
  TagSpace* tags = s.tags ? s.tags : (s.tagsOf && s.flags->ready() ? s.tagsOf() : nullptr);
  if (tags) {
    opc::Service* service = s.service ? s.service : (s.serviceOf ? s.serviceOf() : nullptr);
    PollContext context(sio, *tags, service, *s.clock, *s.stop, settings, s.hooks);
    PollLoop loop(context, *s.flags, &position);
    s.output->post(kEnteringPollLoopText, kAllDataKey);
    if (settings.sio.listen)
      loop.runListen();
    else
      loop.runNormal();
  }
  position = kPositionLeaving;
  s.output->post(kLeavingPollLoopText, kAllDataKey);
  // The magic values are handed back only when the port holds one other than -1 and a hook exists.
  if (sio.port().magic1() != -1 && s.hooks.writeMagic)
    s.hooks.writeMagic(sio.port().magic1(), sio.port().magic2());
  sio.close();
  position = kPositionIdle;
}

}  // namespace kelm::rs485
