#pragma once
// The simulated bus on a serial line: request characters from the server
// are assembled into frames and answered by the InstrumentBus after its
// delay. Registered as the simulator kind "rs485":
//   sim:rs485?value=16:rEAd:41200000,1000/11:DCNT:00000123&delay=2
// puts "rEAd" = 41 20 00 00 at 8-bit address 16 and "DCNT" at 11-bit address
// 1000 ("#i" after the mnemonic gives an index), answering after 2 ms;
//   sim:rs485?dev=4@16,27@40/11
// puts a type-4 instrument at 8-bit address 16 and a type-27 one at 11-bit
// address 40, every catalogue parameter with a value; "live=1" makes their
// numbers move with every read.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/serial/sim_device.h"
#include "rs485opc/bus/line_parser.h"
#include "sim/rs485/instrument_bus.h"

namespace kelm::sim {

// How the line behaves besides answering.
struct LineOptions {
  // Another master on the line: every period it asks the next stored
  // parameter and the instrument answers, so that a server in listen mode
  // has traffic to hear. Served on a pty (kelm-sim rs485 'master=MS').
  std::optional<std::chrono::milliseconds> secondMaster;
};

class InstrumentLine final : public serial::SimDevice {
 public:
  explicit InstrumentLine(std::shared_ptr<InstrumentBus> bus, LineOptions options = {})
      : bus_(std::move(bus)), options_(options) {}

  void onReceive(std::span<const std::uint8_t> bytes, sysobj::Clock::TimePoint wireEnd,
                 serial::SimLine& line) override;
  std::optional<sysobj::Clock::TimePoint> onTick(sysobj::Clock::TimePoint now,
                                                 serial::SimLine& line) override;

  InstrumentBus& bus() { return *bus_; }

 private:
  std::shared_ptr<InstrumentBus> bus_;
  LineOptions options_;
  rs485::FrameAssembler assembler_;
  std::size_t nextParameter_ = 0;
};

// Fills a bus (and, when given, the line's options) from the option text;
// false with a reason on bad options.
bool configureFromOptions(std::string_view options, InstrumentBus& bus, std::string& error,
                          LineOptions* line = nullptr);

// Registers the "rs485" simulator kind (idempotent).
void registerRs485Simulator();

}  // namespace kelm::sim

namespace kelm::sim {

// kelm-sim rs485 [--link PATH] [OPTIONS]: serves the bus on a pty until
// interrupted. argv[0] is the kind name.
int runRs485SimCommand(int argc, char** argv);

}  // namespace kelm::sim
