#pragma once
// The Modbus slave simulator: a slave that speaks RTU or ASCII on a
// simulated line ("sim:modbus?proto=ascii&slave=3&delay=2") or, through
// kelm-sim, on a pty that other programs open like a serial port.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/serial/sim_device.h"
#include "sim/modbus/modbus_slave.h"

namespace kelm::sim {

enum class modbus_framing { rtu, ascii };

struct modbus_sim_options {
  modbus_framing framing = modbus_framing::rtu;
  int slave = 1;
  std::chrono::microseconds turnaround{1000};  // from the request's end to the reply
  std::size_t table_size = 1000;
};

// Parses "proto=rtu|ascii", "slave=N" (1..247), "delay=MS", "size=N", joined
// by '&' or ','. False with a reason in `error` on anything else.
bool parse_modbus_sim_options(std::string_view text, modbus_sim_options& out, std::string& error);

// The device end of a line with a Modbus slave on it.
class modbus_sim_device final : public serial::SimDevice {
 public:
  explicit modbus_sim_device(const modbus_sim_options& options);

  void onReceive(std::span<const std::uint8_t> bytes, sysobj::Clock::TimePoint wire_end,
                 serial::SimLine& line) override;

  modbus_slave_model& model() { return model_; }
  // Requests answered and requests dropped for a bad checksum or framing.
  int answered() const { return answered_; }
  int rejected() const { return rejected_; }

 private:
  void take_rtu(serial::SimLine& line, sysobj::Clock::TimePoint wire_end);
  void take_ascii(std::span<const std::uint8_t> bytes, serial::SimLine& line,
                  sysobj::Clock::TimePoint wire_end);
  void reply(const byte_vector& request, serial::SimLine& line, sysobj::Clock::TimePoint wire_end);

  modbus_sim_options options_;
  modbus_slave_model model_;
  byte_vector pending_;  // RTU bytes of the request in progress
  mbopc::modbus_ascii_codec ascii_;
  int answered_ = 0;
  int rejected_ = 0;
};

// Registers the kind "modbus" with the simulator registry (idempotent).
void register_modbus_simulator();

// kelm-sim modbus [--proto rtu|ascii] [--slave N] [--delay MS] [--link PATH]
// argv[0] is the kind name.
int runModbusSimCommand(int argc, char** argv);

}  // namespace kelm::sim
