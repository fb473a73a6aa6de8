#include "sim/modbus/libmodbus_slave.h"

#include <modbus/modbus.h>

#include <cerrno>

namespace kelm::sim {

namespace {

constexpr int table_size = 1000;

}  // namespace

std::unique_ptr<libmodbus_rtu_slave> libmodbus_rtu_slave::start(int slave) {
  std::unique_ptr<libmodbus_rtu_slave> s(new libmodbus_rtu_slave());
  s->pty_ = serial::Pty::create();
  if (!s->pty_) return nullptr;
  // The device name is never opened: the context is handed the pty master.
  s->ctx_ = modbus_new_rtu("/dev/null", 115200, 'N', 8, 1);
  if (!s->ctx_) return nullptr;
  modbus_set_slave(s->ctx_, slave);
  modbus_set_socket(s->ctx_, s->pty_->master());
  // Lets the serving thread look at the stop flag between requests.
  modbus_set_indication_timeout(s->ctx_, 0, 50000);
  // libmodbus sleeps for the response time-out and flushes its input after
  // some exception replies; keep that short so the next request survives.
  modbus_set_response_timeout(s->ctx_, 0, 1000);
  s->mapping_ = modbus_mapping_new(table_size, table_size, table_size, table_size);
  if (!s->mapping_) return nullptr;
  for (int i = 0; i < table_size; ++i) {
    s->mapping_->tab_registers[i] = static_cast<std::uint16_t>(i);
    s->mapping_->tab_input_registers[i] = static_cast<std::uint16_t>(0x1000 + i);
    s->mapping_->tab_input_bits[i] = i % 3 == 0 ? 1 : 0;
  }
  s->thread_ = std::thread([raw = s.get()] { raw->run(); });
  return s;
}

libmodbus_rtu_slave::~libmodbus_rtu_slave() {
  stop();
  if (ctx_) {
    // The pty owns the descriptor.
    modbus_set_socket(ctx_, -1);
    modbus_free(ctx_);
  }
  if (mapping_) modbus_mapping_free(mapping_);
}

void libmodbus_rtu_slave::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void libmodbus_rtu_slave::run() {
  std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
  while (!stopping_) {
    const int rc = modbus_receive(ctx_, query);
    if (rc > 0) {
      ++requests_;
      modbus_reply(ctx_, query, rc, mapping_);
    } else if (rc < 0 && errno != ETIMEDOUT && errno != EMBBADCRC && errno != EMBBADDATA) {
      // Anything else (the pty went away) ends serving; avoid spinning.
      if (errno == EBADF || errno == EIO) break;
    }
  }
}

std::uint16_t libmodbus_rtu_slave::holding(int at) const {
  return mapping_->tab_registers[at];
}

bool libmodbus_rtu_slave::coil(int at) const {
  return mapping_->tab_bits[at] != 0;
}

}  // namespace kelm::sim
