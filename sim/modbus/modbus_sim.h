#pragma once
// The Modbus slave simulator: slaves that speak RTU or ASCII on a simulated
// line ("sim:modbus?proto=ascii&slave=3&slave=4&delay=2") or, through
// kelm-sim, on a pty that other programs open like a serial port. Slaves
// can be silent or answer chosen addresses with an exception, and the line
// keeps a log of the requests it saw.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial/sim_device.h"
#include "sim/modbus/modbus_slave.h"

namespace kelm::sim {

enum class modbus_framing { rtu, ascii };

struct modbus_exception_rule {
  int slave;
  int address;
  std::uint8_t code;
};

struct modbus_sim_options {
  modbus_framing framing = modbus_framing::rtu;
  int slave = 1;
  std::vector<int> more_slaves;  // further slaves on the same line
  std::vector<int> silent;       // slaves that never answer
  std::vector<modbus_exception_rule> exceptions;
  std::chrono::microseconds turnaround{1000};  // from the request's end to the reply
  std::size_t table_size = 1000;
  bool trace = false;  // each request on standard output
};

// Parses "proto=rtu|ascii", "slave=N" (1..247; repeated: one more slave),
// "silent=N", "exception=SLAVE:ADDRESS:CODE", "delay=MS", "size=N",
// "trace=0|1", joined
// by '&' or ','. False with a reason in `error` on anything else.
bool parse_modbus_sim_options(std::string_view text, modbus_sim_options& out, std::string& error);

// One well-formed request the line carried, whoever it was for.
struct modbus_request_record {
  int slave;
  int function;
  int start;
  int count;  // registers or bits; 1 for single writes
  sysobj::Clock::TimePoint at;
  bool answered;
};

// The device end of a line with Modbus slaves on it.
class modbus_sim_device final : public serial::SimDevice {
 public:
  explicit modbus_sim_device(const modbus_sim_options& options);

  void onReceive(std::span<const std::uint8_t> bytes, sysobj::Clock::TimePoint wire_end,
                 serial::SimLine& line) override;

  // The first slave, and any by address (nullptr when there is none).
  modbus_slave_model& model() { return *slaves_.begin()->second; }
  modbus_slave_model* slave(int address);
  // The requests so far, oldest first; safe while the line serves.
  std::vector<modbus_request_record> requests() const;
  void clear_requests();
  // Requests answered and requests dropped for a bad checksum or framing.
  int answered() const { return answered_; }
  int rejected() const { return rejected_; }

 private:
  void take_rtu(serial::SimLine& line, sysobj::Clock::TimePoint wire_end);
  void take_ascii(std::span<const std::uint8_t> bytes, serial::SimLine& line,
                  sysobj::Clock::TimePoint wire_end);
  void reply(const byte_vector& request, serial::SimLine& line, sysobj::Clock::TimePoint wire_end);

  void record(const byte_vector& request, sysobj::Clock::TimePoint at, bool answered);

  modbus_sim_options options_;
  std::map<int, std::unique_ptr<modbus_slave_model>> slaves_;
  mutable std::mutex log_mutex_;
  std::vector<modbus_request_record> requests_;
  bool trace_ = false;
  byte_vector pending_;  // RTU bytes of the request in progress
  mbopc::modbus_ascii_codec ascii_;
  int answered_ = 0;
  int rejected_ = 0;
};

// Registers the kind "modbus" with the simulator registry (idempotent).
void register_modbus_simulator();

// kelm-sim modbus [--proto rtu|ascii] [--slave N]... [--silent N]
//   [--exception S:A:C] [--delay MS] [--link PATH] [--trace]
// argv[0] is the kind name.
int runModbusSimCommand(int argc, char** argv);

}  // namespace kelm::sim
