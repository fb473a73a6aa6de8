/*
 * Runs one port's polling. runPort loops until stopping says so: it refreshes the status when that
 * is watched, waits while polling is disabled, and otherwise runs pollCycle and then pads the time
 * out to the port's cycle. pollCycle walks the port's channel records in order, and pollChannel
 * tries each one with its family's exchange up to the port's attempt count. The serial exchanges
 * run without the space lock; the lock is taken only to read record state and to apply, mark and
 * publish results. A channel poll publishes once when it gets an answer or runs out of attempts,
 * and not at all when it is skipped or stopped.
 */
#include "rs232opc/poll/port_poller.h"

#include <algorithm>

#include "rs232opc/link/family_exchange.h"

namespace kelm::rs232 {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kDisabledWait{500};
constexpr milliseconds kOverrunWait{1000};
constexpr milliseconds kAfterDv306Attempt{100};
// This is the same ten seconds ChannelSpace::write uses to set lastWrite back, so both values must
// change together.
constexpr milliseconds kWriteRepeat{10000};
constexpr milliseconds kPauseSlice{50};

bool stopping(const PollContext& c) {
  // A callback that is not set means never stopping and always enabled.
  return c.stopping && c.stopping();
}

bool enabled(const PollContext& c) {
  return !c.pollingEnabled || c.pollingEnabled();
}

// Waits in short slices so a stop is seen soon.
void pause(PollContext& c, sysobj::Clock::Duration d) {
  // Sleeps at most 50 ms per step and checks for a stop between steps, so a 1000 ms wait takes up
  // to 20 sleeps.
  sysobj::Clock& clock = c.space.clock();
  const auto end = clock.now() + d;
  while (!stopping(c)) {
    const auto now = clock.now();
    if (now >= end) return;
    clock.sleepUntil(std::min(end, now + kPauseSlice));
  }
}

ChannelMode modeOf(const ChannelRecord& r) {
  return {r.channel, r.settings.type, r.settings.speed};
}

bool dv123Attempt(PollContext& c, ChannelRecord& r) {
  const auto answer = exchangeDv123(c.port, modeOf(r));
  if (!answer) return false;
  const auto updates = decodeDv123(*answer);
  // The exchange and the decode run without the lock; only applying and publishing hold it.
  std::lock_guard guard(c.space.lock());
  c.space.apply(r, updates);
  c.space.publish(r);
  return true;
}

bool multiAttempt(PollContext& c, ChannelRecord& r) {
  const auto answers = exchangeMulti(c.port, modeOf(r));
  if (!answers) return false;
  const auto updates = decodeMulti(
      r.settings.type, {answers->first, answers->second, answers->secondOk, r.settings.divider});
  std::lock_guard guard(c.space.lock());
  c.space.apply(r, updates);
  c.space.publish(r);
  return true;
}

bool dv306Attempt(PollContext& c, ChannelRecord& r) {
  Dv306Request request;
  {
    std::lock_guard guard(c.space.lock());
    // Identification is asked on every attempt until one succeeds. A failed one does not stop the
    // read (see the identification test).
    request.identify = !r.identified;
    // A frame whose first byte is not kWriteFrameStart has not yet been filled by a read, so a
    // write made before any read is held back.
    if (r.writePending && r.frame[0] == kWriteFrameStart &&
        c.space.clock().now() - r.lastWrite >= kWriteRepeat)
      request.write = r.frame;
  }
  const Dv306Outcome out = exchangeDv306(c.port, modeOf(r), request);
  std::lock_guard guard(c.space.lock());
  if (out.identified) r.identified = true;
  if (out.writeAccepted) {
    // After acceptance the frame goes out again only when another ten seconds have passed.
    r.lastWrite = c.space.clock().now();
    // Bytes the client changed again meanwhile stay held.
    for (std::size_t b = 0; b < r.frame.size(); ++b) {
      // A byte is released only if it still equals what was sent.
      if (r.frame[b] == (*request.write)[b]) r.clientBytes[b] = false;
    }
  }
  if (!out.answer) return false;
  const WriteFrame held = r.frame;
  // The frame is refreshed from the instrument's answer, but bytes still held for a client are put
  // back. The test shows a written U1 surviving the first read.
  refreshFromAnswer(r.frame, *out.answer);
  for (std::size_t b = 0; b < r.frame.size(); ++b) {
    if (r.clientBytes[b]) r.frame[b] = held[b];
  }
  // The answer is decoded and published even when identification or the write failed in this
  // exchange.
  c.space.apply(r, decodeDv306(*out.answer));
  c.space.publish(r);
  return true;
}

void traceOutcome(const PollContext& c, const ChannelRecord& r, const char* what, int attempts) {
  if (!c.trace) return;
  c.trace("COM" + std::to_string(r.port) + " channel " + std::to_string(r.channel + 1) + " (" +
          r.type->pathName + "): " + what + " " + std::to_string(attempts));
}

}  // namespace

bool pollChannel(PollContext& c, ChannelRecord& r) {
  // An untyped channel counts as done.
  if (!r.type) return true;
  // The tests show the count is restarts plus four: restarts 3 gives 7 attempts, 0 gives 4 and 17
  // gives 21.
  const int attempts = c.settings.attempts();
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    // A stop or disable returns without marking the tags.
    if (stopping(c) || !enabled(c)) return false;
    bool subscribed;
    {
      std::lock_guard guard(c.space.lock());
      // Checked on every attempt, so an unsubscribe during retries ends the poll without marking
      // or publishing.
      subscribed = r.anySubscribed;
    }
    if (!subscribed) return true;
    bool ok = false;
    switch (r.type->family) {
      case Family::Dv123:
        ok = dv123Attempt(c, r);
        break;
      case Family::Multi:
        ok = multiAttempt(c, r);
        break;
      case Family::Dv306:
        ok = dv306Attempt(c, r);
        // The pause follows every DV306 attempt, answered or not.
        pause(c, kAfterDv306Attempt);
        break;
      case Family::None:
        return true;
    }
    if (ok) {
      traceOutcome(c, r, "answered at attempt", attempt);
      return true;
    }
    // A stop during a failed attempt leaves the tags unmarked.
    if (stopping(c)) return false;
  }
  traceOutcome(c, r, "not connected after attempts:", attempts);
  // Only after every attempt failed do all tags turn "not connected", in one publish.
  std::lock_guard guard(c.space.lock());
  c.space.markNotConnected(r);
  c.space.publish(r);
  return false;
}

void pollCycle(PollContext& c) {
  // The span is empty for a port that is not served, so the cycle does nothing.
  for (ChannelRecord& r : c.space.port(c.portNumber)) {
    if (stopping(c) || !enabled(c)) return;
    // The result is ignored, so a silent channel does not stop the rest of the cycle.
    pollChannel(c, r);
  }
}

void runPort(PollContext& c) {
  sysobj::Clock& clock = c.space.clock();
  while (!stopping(c)) {
    // This runs before the enabled check, so the status stays fresh while polling is off.
    if (c.statusWatched && c.statusWatched() && c.refreshStatus) c.refreshStatus();
    if (!enabled(c)) {
      pause(c, kDisabledWait);
      continue;
    }
    const auto start = clock.now();
    pollCycle(c);
    const auto took = clock.now() - start;
    const sysobj::Clock::Duration cycle = c.settings.cycle();
    // For example, a 1500 ms cycle that took 200 ms pauses 1300 ms. An overrun waits a fixed 1000
    // ms.
    pause(c, took < cycle ? cycle - took : sysobj::Clock::Duration(kOverrunWait));
  }
}

}  // namespace kelm::rs232
