#pragma once
// What one line's poll thread and its procedures share: the port, the item
// space, the clock, the stop event, the line's settings, the write-pass
// mark, and the small steps every procedure takes (exchanges with retries,
// pauses, storing results, pushing them to the toolkit cache).
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "opcframe/toolkit/toolkit.h"
#include "platform/sysobj/clock.h"
#include "platform/sysobj/event.h"
#include "rs485opc/bus/value_codecs.h"
#include "rs485opc/poll/procedures/requests.h"
#include "rs485opc/poll/sio.h"
#include "rs485opc/tags/tag_space.h"

namespace kelm::rs485 {

struct LinePollSettings {
  SioSettings sio;  // sio.lineIndex is the line
  std::uint32_t periodMs = 1000;
  int restarts = 2;     // a read with retries is tried restarts + 1 times
  int waitTimeMs = 10;  // pause after a failed attempt
};

// What a poll thread keeps outside itself. Each may be left empty.
struct LineHooks {
  // "Magic1" and "Magic2" of the line's key; -1 each when absent.
  std::function<std::pair<int, int>()> readMagic;
  std::function<void(int magic1, int magic2)> writeMagic;
  // The line's speed index changed: store it in the saved configuration.
  std::function<void(int speedIndex)> saveSpeed;
};

struct ExchangeAnswer {
  bool ok = false;             // a valid answer without instrument error
  bool errorAnswer = false;    // the instrument answered "n.Err"
  std::uint8_t errorCode = 0;  // its code
  bool emptyAnswer = false;    // a valid answer that carried no data
  Bytes data;                  // the answer's data bytes
};

class PollContext {
 public:
  PollContext(Sio& sio, TagSpace& tags, opc::Service* service, sysobj::Clock& clock,
              sysobj::Event& stop, LinePollSettings settings, LineHooks hooks = {});

  Sio& sio() { return sio_; }
  TagSpace& tags() { return tags_; }
  sysobj::Clock& clock() { return clock_; }
  sysobj::Event& stopEvent() { return stop_; }
  const LinePollSettings& settings() const { return settings_; }
  LineHooks& hooks() { return hooks_; }
  int line() const { return settings_.sio.lineIndex; }

  bool stopping() const { return stop_.isSet(); }

  // Whether an instrument of the line has writes waiting; always true while
  // the write pass runs, so that every read phase ends at once.
  bool linePending() const;
  void setWritePassRunning(bool on) { writePassRunning_ = on; }
  bool writePassRunning() const { return writePassRunning_; }
  // Takes the instrument out of the line's pending set before its poll.
  void leavePendingSet(int instrument);

  // One request/answer exchange.
  ExchangeAnswer exchange(std::string_view mnemonic, bool read, int address, bool address11,
                          ByteView data);
  // A read request (index bytes as data) tried by `attempts`, with the retry
  // wait after each failed attempt. An answer without data is a failure; so
  // is a one-byte answer when `oneByteFails`, which also ends the attempts.
  ExchangeAnswer read(std::string_view mnemonic, int address, bool address11,
                      std::optional<std::uint8_t> index, Attempts attempts,
                      bool oneByteFails = false);

  // Sleeps on the clock; nothing for 0.
  void pause(int ms);
  int retryWaitMs() const { return retryWaitMs_; }
  void setRetryWaitMs(int ms) { retryWaitMs_ = ms; }

  // Stores a read result in an item record unless a client write arrived
  // for it meanwhile: the value when there is one, quality, time stamp,
  // error 0. Takes the shared lock.
  void store(int instrument, std::size_t item, const Reading& reading, FileTime when);
  // Pushes an instrument's items, or one of them, to the toolkit cache.
  void pushToCache(int instrument);
  void pushItem(int instrument, std::size_t item);
  // Clears a pending write once it is done, unless the client wrote another
  // value meanwhile (that one waits for the next write pass).
  void finishWrite(int instrument, std::size_t item, const Variant& sent);
  // Posts a line with the line's all-data key.
  void post(std::string text);
  // Pushes "Status/active" (value true, good, now) under the given tag.
  void pushStatusItem(opc::TagIndex tag);

  // Closes the port, reopens it at another speed index and has the
  // configuration saved. false when the port did not reopen.
  bool changeLineSpeed(int speedIndex);

 private:
  Sio& sio_;
  TagSpace& tags_;
  opc::Service* service_;
  sysobj::Clock& clock_;
  sysobj::Event& stop_;
  LinePollSettings settings_;
  LineHooks hooks_;
  int retryWaitMs_;
  std::atomic<bool> writePassRunning_{false};
};

}  // namespace kelm::rs485
