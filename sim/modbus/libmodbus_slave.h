#pragma once
// An independent Modbus RTU slave for tests and benchmarks: libmodbus serving
// on the master side of a pty, in its own thread. Programs under test open
// path() like a serial port.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/serial/pty.h"

typedef struct _modbus modbus_t;
typedef struct _modbus_mapping_t modbus_mapping_t;

namespace kelm::sim {

class libmodbus_rtu_slave {
 public:
  // Creates the pty and the tables (1000 entries each, filled like the
  // simulator's: holding i = i, input i = 0x1000 + i, discrete input i on for
  // multiples of 3). Nothing when the pty or libmodbus refuses.
  static std::unique_ptr<libmodbus_rtu_slave> start(int slave = 1);
  ~libmodbus_rtu_slave();
  libmodbus_rtu_slave(const libmodbus_rtu_slave&) = delete;
  libmodbus_rtu_slave& operator=(const libmodbus_rtu_slave&) = delete;

  const std::string& path() const { return pty_->path(); }
  // Stops serving (answers nothing afterwards) and joins the thread.
  void stop();

  // Table access; read them only while no request is in flight.
  modbus_mapping_t* mapping() { return mapping_; }
  std::uint16_t holding(int at) const;
  bool coil(int at) const;
  long requests() const { return requests_.load(); }

 private:
  libmodbus_rtu_slave() = default;
  void run();

  std::optional<serial::Pty> pty_;
  modbus_t* ctx_ = nullptr;
  modbus_mapping_t* mapping_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<long> requests_{0};
};

}  // namespace kelm::sim
