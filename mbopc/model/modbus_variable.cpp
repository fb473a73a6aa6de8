/*
 * Implements the Modbus variable node: it loads, saves and copies its type, order, function and
 * offset settings, and in server mode prepares its value holder and operations. prepare_runtime
 * needs the variable to sit below a device whose address and grouping are already set. Its read
 * operation comes from that device's find_or_create_operation, while its write operation is its
 * own. put_opc_value hands a client write to the poll side under write_lock.
 */
#include "mbopc/model/modbus_variable.h"

#include "mbopc/model/modbus_device.h"

namespace kelm::mbopc {

int valid_function_or_none(std::int64_t code) {
  // Codes 1 to 6 and 16 are kept; any other code, including 0, becomes -1.
  return (code >= 1 && code <= 6) || code == 16 ? static_cast<int>(code) : -1;
}

modbus_device* modbus_variable::device() const {
  // The walk starts at the parent and climbs, so a variable inside nested groups still finds its
  // device; it returns nullptr when there is none.
  for (config_node* n = parent(); n; n = n->parent()) {
    if (auto* d = dynamic_cast<modbus_device*>(n)) return d;
  }
  return nullptr;
}

bool modbus_variable::load(const node_storage& from, const load_context& context) {
  (void)context;
  load_common(from);
  // Every value but "sgn" must be there.
  const auto d = from.read_number("dtype");
  const auto o = from.read_number("order");
  const auto rf = from.read_number("readFunc");
  const auto wf = from.read_number("writeFunc");
  const auto ro = from.read_number("readOffset");
  const auto wo = from.read_number("writeOffset");
  const auto len = from.read_number("datalength");
  const auto sf = from.read_number("statusFunc");
  const auto st = from.read_number("statusType");
  const auto so = from.read_number("statusOffset");
  const auto sor = from.read_number("statusOrder");
  // The load fails before any field changes when a required value is missing.
  if (!d || !o || !rf || !wf || !ro || !wo || !len || !sf || !st || !so || !sor) return false;
  if (!valid_data_type(static_cast<int>(*d)) || !valid_data_type(static_cast<int>(*st))) {
    return false;
  }
  // An offset outside the 16-bit register range becomes 0 instead of failing the load.
  const auto offset = [](std::int64_t v) { return v >= 0 && v <= 65535 ? static_cast<int>(v) : 0; };
  dtype = static_cast<int>(*d);
  // A missing sgn means signed, and any nonzero value is stored as 1.
  sgn = from.read_number("sgn").value_or(1) != 0 ? 1 : 0;
  order = static_cast<int>(*o);
  read_func = valid_function_or_none(*rf);
  write_func = valid_function_or_none(*wf);
  read_offset = offset(*ro);
  write_offset = offset(*wo);
  datalength = static_cast<int>(*len);
  status_func = valid_function_or_none(*sf);
  status_type = static_cast<int>(*st);
  status_offset = static_cast<int>(*so);
  status_order = static_cast<int>(*sor);
  return true;
}

void modbus_variable::save(node_storage& to) const {
  to.write_number("readFunc", read_func);
  to.write_number("writeFunc", write_func);
  to.write_number("readOffset", read_offset);
  to.write_number("writeOffset", write_offset);
  to.write_number("datalength", datalength);
  to.write_number("statusFunc", status_func);
  to.write_number("statusType", status_type);
  to.write_number("statusOffset", status_offset);
  to.write_number("statusOrder", status_order);
  to.write_number("dtype", dtype);
  to.write_number("sgn", sgn);
  to.write_number("order", order);
  save_common(to);
}

void modbus_variable::copy_settings_to(config_node& other) const {
  config_node::copy_settings_to(other);
  if (auto* v = dynamic_cast<modbus_variable*>(&other)) {
    v->dtype = dtype;
    v->sgn = sgn;
    v->order = order;
    v->read_func = read_func;
    v->write_func = write_func;
    v->read_offset = read_offset;
    v->write_offset = write_offset;
    v->datalength = datalength;
    v->status_func = status_func;
    v->status_type = status_type;
    v->status_offset = status_offset;
    v->status_order = status_order;
  }
}

void modbus_variable::prepare_runtime() {
  modbus_device* dev = device();
  // A second call does nothing, so the device's shared read operation counts this variable as a
  // user only once.
  if (!dev || prepared_) return;
  prepared_ = true;
  // Until the first read, the value is the zero of its type with bad quality.
  value = Variant::zeroOf(value_type());
  quality = opc::kQualityBad;
  access_ = 0;
  if (read_func > 0) {
    read_op_ = dev->find_or_create_operation(read_func, read_offset,
                                             item_count(dtype, datalength, read_func));
    // The read right is granted only when the device returns an operation.
    if (read_op_) access_ |= opc::kAccessRead;
  }
  if (write_func > 0) {
    // Write operations are never shared: each variable owns one sized for its own value.
    auto op = std::make_unique<modbus_operation>(modbus_operation::create(write_func));
    if (op->function() != 0) {
      op->set_range(write_offset, item_count(dtype, datalength, write_func));
      op->set_slave(dev->address);
      op->add_user();
      write_op_ = std::move(op);
      access_ |= opc::kAccessWrite;
    }
  }
}

bool modbus_variable::put_opc_value(const Variant& written) {
  Variant typed;
  // The value is converted before the lock is taken, so a failed write leaves any pending value
  // untouched.
  if (!succeeded(changeType(written, value_type(), typed))) return false;
  std::lock_guard lock(write_lock);
  // A newer write replaces one not yet sent, so writes are not queued.
  pending_value = typed;
  write_pending = true;
  return true;
}

}  // namespace kelm::mbopc
