/*
 * `build` creates the tag space from one `LineConfig`, registers its tags with a toolkit service,
 * puts a catalogue instrument on the bus for every slot, opens a `Sio` whose opener makes a memory
 * port watched through `WatchedLine`, and finally builds the `PollContext` over all of these.
 * Helpers find an instrument's item by identifier suffix, subscribe items, write as a client and
 * copy item records under the tag space's shared lock. `TearDown` releases the context before the
 * port it refers to and destroys the service last; a test that replaces `sio` must likewise drop
 * the old context first.
 */
#pragma once
// One line of catalogue instruments on the simulated bus: an in-memory port
// on a virtual clock, the item space with a real toolkit service, and the
// poll context the procedures run in.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/serial/memory_port.h"
#include "platform/sysobj/virtual_clock.h"
#include "rs485opc/poll/line_poller.h"
#include "rs485opc/poll/poll_context.h"
#include "rs485opc/poll/procedures/procedures.h"
#include "rs485opc/poll/tests/recording_sink.h"
#include "sim/rs485/catalogue_instruments.h"
#include "sim/rs485/instrument_line.h"

namespace kelm::rs485 {

// Forwards to the simulated bus and lets a test act on a given request.
class WatchedLine final : public serial::SimDevice {
 public:
  // Counts request frames by their carriage returns, numbering them from 1 for the life of one
  // opened port.
  WatchedLine(std::shared_ptr<sim::InstrumentBus> bus, std::function<void(std::size_t)> onRequest)
      : line_(std::move(bus)), onRequest_(std::move(onRequest)) {}
  void onReceive(std::span<const std::uint8_t> bytes, sysobj::Clock::TimePoint wireEnd,
                 serial::SimLine& line) override {
    for (auto b : bytes)
      if (b == '\r' && onRequest_) onRequest_(++requests_);
    line_.onReceive(bytes, wireEnd, line);
  }

 private:
  sim::InstrumentLine line_;
  std::function<void(std::size_t)> onRequest_;
  std::size_t requests_ = 0;
};

// These build faults for `bus->setFault`: error answers with a code, no answer at all, or a
// shortened write echo.
inline sim::Fault errorAnswers(std::uint8_t code) {
  sim::Fault f;
  f.errorCode = code;
  return f;
}
inline sim::Fault silence() {
  sim::Fault f;
  f.silent = true;
  return f;
}
inline sim::Fault shortEcho(int bytes) {
  sim::Fault f;
  f.writeEcho = bytes;
  return f;
}

class LineFixture : public ::testing::Test {
 public:
  void TearDown() override {
    context.reset();
    sio.reset();
    if (service) opc::loServiceDestroy(*service);
  }

  // Instruments on line 0 (COM1) at 9600 baud; every one also on the bus.
  void build(std::vector<InstrumentSlot> slots, bool listen = false) {
    LineConfig line;
    line.index = 0;
    line.listenMode = listen;
    line.slots = slots;
    tags = std::make_unique<TagSpace>(std::vector<LineConfig>{line});
    // The service is created with room for 16 more tags than the line has items; 0 means success.
    ASSERT_EQ(opc::loCreate(service, tags->driver(), tags->itemCount() + 16), 0);
    tags->addTags(*service);
    bus = std::make_shared<sim::InstrumentBus>();
    for (const auto& s : slots) sim::addCatalogueInstrument(*bus, s.type, s.address, s.address11);
    // Each open counts itself and keeps a raw pointer to the new port, which the `Sio` owns, so
    // `memory` is only valid while that port is open.
    sio = std::make_unique<Sio>(clock, sink, [this](const std::string&) {
      ++opens;
      auto port = std::make_unique<serial::MemoryPort>(clock, "COM1");
      memory = port.get();
      // The request callback reads the fixture's `onRequest` at call time, so a test can set it
      // after `build`.
      port->attach(std::make_unique<WatchedLine>(bus, [this](std::size_t n) {
        if (onRequest) onRequest(n);
      }));
      return serial::OpenResult{serial::Status::Ok, 0, std::move(port)};
    });
    // The listen flag must be set before the port is opened.
    settings.sio.listen = listen;
    ASSERT_EQ(sio->open(settings.sio), SioPort::kOpened);
    hooks.saveSpeed = [this](int index) { savedSpeeds.push_back(index); };
    context =
        std::make_unique<PollContext>(*sio, *tags, service.get(), clock, stop, settings, hooks);
  }

  Instrument& instrument(int position) {
    return tags->instruments()[static_cast<std::size_t>(position)];
  }

  // The item whose identifier ends with `suffix`.
  std::size_t item(int position, std::string_view suffix) {
    const auto& specs = instrument(position).specs;
    for (std::size_t i = 0; i < specs.size(); ++i)
      if (std::string_view(specs[i].id).ends_with(suffix)) return i;
    ADD_FAILURE() << "no item ending in " << suffix;
    return 0;
  }

  void activate(int position, std::string_view suffix) {
    const opc::TagIndex tag = instrument(position).items[item(position, suffix)].tag;
    // Tag 0 means the item has no server tag and cannot be subscribed.
    ASSERT_NE(tag, 0u) << suffix;
    tags->subscribe(1, std::span<const opc::TagIndex>(&tag, 1));
  }

  void activateAll(int position) {
    std::vector<opc::TagIndex> all;
    for (const auto& r : instrument(position).items)
      if (r.tag != 0) all.push_back(r.tag);
    tags->subscribe(static_cast<int>(all.size()), all);
  }

  void clientWrite(int position, std::string_view suffix, Variant value) {
    const opc::TagIndex tag = instrument(position).items[item(position, suffix)].tag;
    HRESULT error = S_OK, master = S_OK;
    tags->write(std::span<const opc::TagIndex>(&tag, 1), std::span<const Variant>(&value, 1),
                std::span<HRESULT>(&error, 1), master);
  }

  ItemRecord record(int position, std::string_view suffix) {
    // The copy is taken under the shared lock so a running poll thread cannot change the record
    // halfway through.
    std::lock_guard lock(tags->sharedLock());
    return instrument(position).items[item(position, suffix)];
  }

  // Requests heard by the bus, as (address key, mnemonic hash, read, data).
  std::vector<sim::RequestRecord> requests() const { return bus->requests(); }
  static std::uint16_t key(int address) { return sim::busAddressKey(address, false); }

  // The clock and sink are declared first, so they outlive the port and context that hold
  // references to them.
  sysobj::VirtualClock clock;
  RecordingSink sink;
  sysobj::Event stop;
  ServerFlags flags;
  // Defaults for every test: 9600 baud, 2 restarts, a 10 ms wait and a 1000 ms period.
  LinePollSettings settings = [] {
    LinePollSettings s;
    s.sio.speedIndex = 2;  // 9600
    s.restarts = 2;
    s.waitTimeMs = 10;
    s.periodMs = 1000;
    return s;
  }();
  LineHooks hooks;
  std::vector<int> savedSpeeds;
  int opens = 0;
  std::function<void(std::size_t)> onRequest;
  std::unique_ptr<TagSpace> tags;
  std::shared_ptr<opc::Service> service;
  std::shared_ptr<sim::InstrumentBus> bus;
  serial::MemoryPort* memory = nullptr;
  std::unique_ptr<Sio> sio;
  std::unique_ptr<PollContext> context;
};

}  // namespace kelm::rs485
