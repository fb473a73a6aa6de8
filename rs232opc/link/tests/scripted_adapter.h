#pragma once
// A test double for the adapter and its instruments: it follows the channel
// the port selects (an RTS rising edge, then one DTR pulse per channel) and
// answers each request with what the test's script returns for it.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/serial/memory_port.h"
#include "platform/sysobj/virtual_clock.h"

namespace kelm::rs232::testing {

using Bytes = std::vector<std::uint8_t>;

class ScriptedAdapter final : public serial::SimDevice {
 public:
  // script(request, channel 0-7) -> bytes sent back right after the request.
  using Script = std::function<Bytes(const Bytes& request, int channel)>;
  explicit ScriptedAdapter(Script script) : script_(std::move(script)) {}

  void onReceive(std::span<const std::uint8_t> bytes, sysobj::Clock::TimePoint wireEnd,
                 serial::SimLine& line) override {
    const Bytes request(bytes.begin(), bytes.end());
    requests.push_back({request, channel_});
    const Bytes reply = script_(request, channel_);
    if (!reply.empty()) line.send(reply, wireEnd);
  }
  void onModemLine(serial::ModemLine which, bool on, sysobj::Clock::TimePoint,
                   serial::SimLine&) override {
    if (which == serial::ModemLine::Rts && on) channel_ = 0;
    if (which == serial::ModemLine::Dtr && on) ++channel_;
  }

  struct Seen {
    Bytes request;
    int channel;
  };
  std::vector<Seen> requests;

 private:
  Script script_;
  int channel_ = 0;
};

// Bytes with their CRC-8 complement appended, as the DV306 family closes
// its frames (computed here on its own, bit by bit).
inline Bytes closed(Bytes b) {
  std::uint8_t crc = 0;
  for (std::uint8_t byte : b) {
    for (int i = 0; i < 8; ++i) {
      const bool mix = ((crc ^ byte) & 1) != 0;
      crc = static_cast<std::uint8_t>(crc >> 1);
      if (mix) crc ^= 0x8C;
      byte = static_cast<std::uint8_t>(byte >> 1);
    }
  }
  b.push_back(static_cast<std::uint8_t>(~crc));
  return b;
}

// A memory port on a virtual clock with a scripted adapter attached; the
// test keeps pointers to both while the AdapterPort owns the port.
struct Bench {
  sysobj::VirtualClock clock;
  serial::MemoryPort* port = nullptr;
  ScriptedAdapter* adapter = nullptr;

  std::unique_ptr<serial::MemoryPort> makePort(ScriptedAdapter::Script script) {
    auto p = std::make_unique<serial::MemoryPort>(clock, "COM1");
    auto a = std::make_unique<ScriptedAdapter>(std::move(script));
    adapter = a.get();
    p->attach(std::move(a));
    port = p.get();
    return p;
  }
};

}  // namespace kelm::rs232::testing
