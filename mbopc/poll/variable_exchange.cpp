#include "mbopc/poll/variable_exchange.h"

#include "mbopc/modbus/serio.h"
#include "mbopc/modbus/vocabulary.h"

namespace kelm::mbopc {
namespace {

// One request with the device's attempts; the reply in `reply`.
bool transact_with_attempts(serio& line, const modbus_device& device, const byte_vector& request,
                            byte_vector& reply) {
  for (int attempt = 0; attempt < device.attempts(); ++attempt) {
    reply.clear();
    if (line.transact(request, reply, device.address != no_reply_address)) return true;
  }
  return false;
}

void set_quality(modbus_variable& variable, opc::Quality quality) {
  variable.quality = quality;
  variable.timestamp = fileTimeNow();
}

// The low byte of a value as an integer (a coil is on when it is not 0).
std::uint8_t low_byte(const Variant& value) {
  Variant n;
  if (succeeded(changeType(value, VT_I8, n))) return static_cast<std::uint8_t>(n.asInt64() & 0xFF);
  if (succeeded(changeType(value, VT_UI8, n)))
    return static_cast<std::uint8_t>(n.asUint64() & 0xFF);
  return 0;
}

bool is_exception(int rc) {
  return rc <= -op_exception_base;
}

}  // namespace

bool apply_to_port(const modbus_device& device, const ser_port& port, serio& line) {
  line.set_delay(device.delay * 1000);
  line.codec = device.codec();
  line.answer_timeout = device.answer_timeout >= 1 ? device.answer_timeout * 1000 : 0;
  return line.set_params(port.baud, port.databits, port.parity, port.stopbits);
}

bool read_value(modbus_variable& variable, modbus_device& device, ser_port& port,
                program_log& log) {
  std::lock_guard read_lock(variable.read_lock);
  modbus_operation* op = variable.read_operation();
  if (!op) return false;
  const std::string item = variable.path();

  if (op->cycle_stamp() != device.cycle) {
    // The operation is stamped whatever the outcome, so a device that does
    // not answer costs one exchange per operation and cycle, not one per
    // variable; the other variables of a failed operation go bad too.
    op->set_cycle_stamp(device.cycle);
    byte_vector reply;
    {
      std::lock_guard port_lock(port.port_lock);
      op->clear_data();
      byte_vector request;
      if (op->encode_request(request, device.address) != 0) {
        set_quality(variable, quality_request_failed);
        return false;
      }
      if (!port.line || !transact_with_attempts(*port.line, device, request, reply)) {
        set_quality(variable, opc::kQualityBad);
        return false;
      }
    }
    const int rc = op->decode_reply(reply, device.address);
    if (rc != 0) {
      if (is_exception(rc)) {
        log.write("modbus_var(%s): %s\r\n", item.c_str(),
                  exception_text(static_cast<unsigned>(-rc - op_exception_base)).c_str());
      } else {
        log.write("modbus_var(%s): ошибка декодирования блока данных\r\n", item.c_str());
      }
      op->clear_data();
      set_quality(variable, opc::kQualityBad);
      return false;
    }
  }

  byte_vector data;
  op->take_data(data);
  if (data.empty()) {
    // The operation failed earlier in this cycle.
    set_quality(variable, opc::kQualityBad);
    return false;
  }
  Variant decoded;
  const auto at = static_cast<std::size_t>(2 * (variable.read_offset - op->start()));
  switch (decode_value(variable.dtype, variable.sgn != 0, variable.value_order(),
                       variable.datalength, data, at, decoded)) {
    case decode_status::short_data:
      log.write("modbus_var(%s): ошибка декодирования значения\r\n", item.c_str());
      return false;
    case decode_status::bad_value:
      log.write("modbus_var(%s): ошибка конвертация значения (тип=%s)\r\n", item.c_str(),
                std::string(xml_type_name(variable.dtype)).c_str());
      set_quality(variable, opc::kQualityBad);
      return false;
    case decode_status::ok:
      break;
  }
  variable.value = decoded;
  variable.error = S_OK;
  set_quality(variable, opc::kQualityGood);
  log.write("modbus_var(%s) - прочитано %s\r\n", item.c_str(), value_text(decoded).c_str());
  return true;
}

bool write_value(modbus_variable& variable, modbus_device& device, ser_port& port,
                 program_log& log) {
  std::lock_guard write_lock(variable.write_lock);
  modbus_operation* op = variable.write_operation();
  if (!op || !variable.write_pending) return false;
  const std::string item = variable.path();

  bool sent = false;
  byte_vector reply;
  {
    std::lock_guard port_lock(port.port_lock);
    log.write("modbus_var(%s): запись %s\r\n", item.c_str(),
              value_text(variable.pending_value).c_str());
    if (op->function() == 5) {
      const bool on = low_byte(variable.pending_value) != 0;
      op->set_range(op->start(), on ? 1 : 0);
    } else {
      byte_vector bytes;
      if (!encode_value(variable.dtype, variable.sgn != 0, variable.value_order(),
                        variable.datalength, variable.pending_value, bytes)) {
        variable.write_status = opc::kQualityBad;
        return false;
      }
      // Registers are whole words; a single byte goes first in its word.
      bytes.resize(static_cast<std::size_t>(2 * op->count()), 0);
      op->data() = bytes;
    }
    byte_vector request;
    if (op->encode_request(request, device.address) != 0) {
      variable.write_status = opc::kQualityBad;
      return false;
    }
    sent = port.line && transact_with_attempts(*port.line, device, request, reply);
  }
  if (!sent) {
    std::lock_guard read_lock(variable.read_lock);
    set_quality(variable, opc::kQualityBad);
    return false;
  }
  if (device.address == no_reply_address) {
    // Nothing answers this address: a write that went out is done, and
    // sending it again each cycle would not tell more.
    variable.write_pending = false;
    variable.write_status = opc::kQualityGood;
    return true;
  }
  const int rc = op->decode_reply(reply, device.address);
  if (rc == 0) {
    variable.write_pending = false;
    variable.write_status = opc::kQualityGood;
    return true;
  }
  if (is_exception(rc)) {
    // The slave refused: sending it again would not change its mind.
    log.write("modbus_var(%s): %s\r\n", item.c_str(),
              exception_text(static_cast<unsigned>(-rc - op_exception_base)).c_str());
    variable.write_pending = false;
    variable.write_status = opc::kQualityConfigError;
    return false;
  }
  variable.write_status = opc::kQualityBad;
  return false;
}

}  // namespace kelm::mbopc
