/*
 * Implements the Modbus device node: it loads and saves its settings, holds its address in the
 * parent port's address table, and in server mode builds its codec and the read operations its
 * variables share. place_on_port and release_address keep address_owner_ in step with the port
 * table, and the destructor gives the address back. find_or_create_operation merges reads of
 * functions 3 and 4 into existing operations, within max_op_regs registers and one 16-register
 * page, so one request can serve several variables.
 */
#include "mbopc/model/modbus_device.h"

#include "mbopc/model/ser_port.h"

namespace kelm::mbopc {
namespace {

constexpr int page_size = 16;

// Reads with functions 3 and 4 may be merged.
bool mergeable(int function) {
  return function == 3 || function == 4;
}

// Whether a block from `start` of `count` registers stays within one page.
bool same_page(int start, int count) {
  // Example: start 20 with count 8 ends at 28, and 28/16 and 20/16 are both 1, so the block stays
  // on one page; start 12 with count 8 gives 1 and 0, so it does not.
  return (start + count) / page_size == start / page_size;
}

int clamp_or(std::optional<std::int64_t> v, int low, int high, int fallback) {
  // A missing or out-of-range value takes the fallback rather than the nearest bound; for example,
  // an answerTimeout of 5 becomes 0.
  if (!v || *v < low || *v > high) return fallback;
  return static_cast<int>(*v);
}

}  // namespace

modbus_device::modbus_device() = default;

modbus_device::~modbus_device() {
  release_address();
}

void modbus_device::release_address() {
  // The address goes back to the port that granted it, which is tracked separately from the
  // current parent.
  if (address_owner_) address_owner_->release_address(address);
  address_owner_ = nullptr;
}

bool modbus_device::place_on_port(int wanted) {
  ser_port* p = port();
  // The new address is taken before the old one is released, so on failure the device keeps its
  // old address.
  if (!p || !p->take_address(wanted)) return false;
  release_address();
  address = wanted;
  address_owner_ = p;
  return true;
}

ser_port* modbus_device::port() const {
  return dynamic_cast<ser_port*>(parent());
}

bool modbus_device::load(const node_storage& from, const load_context& context) {
  load_common(from);
  delay = clamp_or(from.read_number("delay"), 0, 1000, 0);
  retries = clamp_or(from.read_number("retries"), 0, 20, 3);
  address = clamp_or(from.read_number("address"), 0, 255, 0);
  proto = clamp_or(from.read_number("proto"), 0, 1, 0);
  // 0 lies outside 10 to 5000, so the codec default is only reached through the fallback.
  answer_timeout = clamp_or(from.read_number("answerTimeout"), 10, 5000, 0);
  max_op_regs = clamp_or(from.read_number("maxOpRegs"), 1, 125, 16);
  // Any nonzero stored value enables grouping, and so does a missing one.
  enable_grouping = from.read_number("enableGrouping").value_or(1) != 0 ? 1 : 0;
  // The configuration window keeps the port's address table; the server
  // takes any address.
  if (!context.server_mode) place_on_port(address);
  // Loading always succeeds, because every value has a fallback.
  return true;
}

void modbus_device::save(node_storage& to) const {
  to.write_number("delay", delay);
  to.write_number("retries", retries);
  to.write_number("address", address);
  to.write_number("proto", proto);
  to.write_number("answerTimeout", answer_timeout);
  to.write_number("maxOpRegs", max_op_regs);
  to.write_number("enableGrouping", enable_grouping);
  save_common(to);
}

void modbus_device::copy_settings_to(config_node& other) const {
  config_node::copy_settings_to(other);
  // The address is not among the copied fields, so a copy holds no place in any port table.
  if (auto* device = dynamic_cast<modbus_device*>(&other)) {
    device->delay = delay;
    device->retries = retries;
    device->proto = proto;
    device->answer_timeout = answer_timeout;
    device->max_op_regs = max_op_regs;
    device->enable_grouping = enable_grouping;
  }
}

std::string modbus_device::display_name() const {
  return name() + "(addr=" + std::to_string(address) + ")";
}

modbus_device* add_new_device(ser_port& port) {
  // The device joins the port first, because place_on_port finds its port through the parent link.
  config_node* added = port.add_child(std::make_unique<modbus_device>());
  auto* device = static_cast<modbus_device*>(added);
  if (!device->place_on_port(-1)) {
    // Removing the device again leaves the port unchanged when no address is free.
    port.remove_child(device);
    return nullptr;
  }
  device->set_name(port.make_child_name());
  return device;
}

void modbus_device::prepare_codec() {
  if (proto == proto_ascii) {
    codec_ = std::make_unique<modbus_ascii_codec>();
  } else {
    codec_ = std::make_unique<modbus_rtu_codec>();
  }
}

modbus_operation* modbus_device::find_or_create_operation(int function, int start, int count) {
  // Only functions 3 and 4 are merged, and only while grouping is enabled; every other read gets
  // its own operation.
  if (enable_grouping != 0 && mergeable(function)) {
    const int m = max_op_regs;
    for (const auto& op : operations_) {
      if (op->function() != function) continue;
      const int s = op->start();
      const int c = op->count();
      bool reuse = false;
      // An operation already at the limit is reused only when it fully contains the request.
      if (c >= m) {
        reuse = s <= start && start + count <= s + c;
      } else if (start > s) {
        if (start + count <= s + c) {
          reuse = true;
        } else if (const int grown = start + count - s; grown <= m && same_page(s, grown)) {
          op->set_range(s, grown);
          // The operation is reused only if it actually took the range set_range was asked for.
          reuse = op->count() == grown;
        }
      } else if (start + count > s + c) {
        // The new range covers the old one.
        op->set_range(start, count);
        reuse = op->start() == start && op->count() == count;
      } else if (const int grown = s + c - start; grown <= m && same_page(start, grown)) {
        op->set_range(start, grown);
        reuse = op->start() == start && op->count() == grown;
      }
      if (reuse) {
        op->add_user();
        return op.get();
      }
    }
  }
  auto op = std::make_unique<modbus_operation>(modbus_operation::create(function));
  // create signals an unsupported function with function 0, and then nothing is added.
  if (op->function() == 0) return nullptr;
  op->set_range(start, count);
  op->set_slave(address);
  op->add_user();
  operations_.push_back(std::move(op));
  return operations_.back().get();
}

}  // namespace kelm::mbopc
