/*
 * Maps the configuration tree onto OPC toolkit items and routes the toolkit's callbacks back to
 * the variables. add_tags registers each prepared variable that has access bits and sits under a
 * port directly below the root, and records its tag in a map. The driver callbacks look variables
 * up in that map. Activation keeps per-variable and per-device counters that the port poller
 * reads, and writes are queued. publish sends values to the cache, but only after add_tags has
 * stored the service. driver_lock_ runs the callbacks one at a time, while lookup_lock_ guards
 * only the map and the active set.
 */
#include "mbopc/poll/opc_items.h"

#include "mbopc/model/modbus_device.h"

namespace kelm::mbopc {
namespace {

// Depth first: each child is checked before its own children, and f gets only prepared variables
// with some access bits.
template <typename F>
void each_variable(config_node& node, F&& f) {
  for (const auto& child : node.children()) {
    if (auto* v = dynamic_cast<modbus_variable*>(child.get())) {
      if (v->prepared() && v->access() != 0) f(*v);
    }
    each_variable(*child, f);
  }
}

}  // namespace

// Starts at the parent and returns the nearest port above the node, or nullptr when there is none.
ser_port* port_of(const config_node& node) {
  for (config_node* n = node.parent(); n; n = n->parent()) {
    if (auto* p = dynamic_cast<ser_port*>(n)) return p;
  }
  return nullptr;
}

opc_items::opc_items(config_node& root, program_log& log) : root_(root), log_(log) {}

std::size_t opc_items::item_count() const {
  std::size_t n = 0;
  // Counts the whole tree, including variables not under a port, so it can exceed what add_tags
  // registers.
  each_variable(root_, [&](modbus_variable&) { ++n; });
  return n;
}

bool opc_items::add_tags(opc::Service& service) {
  service_ = &service;
  bool ok = true;
  for (const auto& child : root_.children()) {
    auto* port = dynamic_cast<ser_port*>(child.get());
    if (!port) continue;
    port->item_count = 0;
    each_variable(*port, [&](modbus_variable& v) {
      // Write-only variables are registered as read-write, so clients can read the value that
      // write shows for them in the cache.
      const unsigned access = v.access() == opc::kAccessWrite ? opc::kAccessReadWrite : v.access();
      const int rc = opc::loAddRealTag(service, &v.tag, v.path(), access, v.value, v.quality);
      if (rc != 0) {
        log_.write("opc: элемент %s не добавлен (%d)\r\n", v.path().c_str(), rc);
        ok = false;
        // Leaves only this variable's callback: the walk goes on with the rest, and the method
        // returns false at the end.
        return;
      }
      std::lock_guard lock(lookup_lock_);
      items_[v.tag] = &v;
      ++port->item_count;
    });
  }
  return ok;
}

modbus_variable* opc_items::variable(opc::TagIndex tag) const {
  std::lock_guard lock(lookup_lock_);
  const auto it = items_.find(tag);
  return it == items_.end() ? nullptr : it->second;
}

void opc_items::publish_record(opc::TagValue record) {
  if (service_) opc::loCacheUpdate(*service_, std::span(&record, 1), fileTimeNow());
}

void opc_items::publish(modbus_variable& variable) {
  opc::TagValue record;
  {
    // Copied under the read lock so the record never mixes a new value with an old time or
    // quality; the cache call runs after the lock is released.
    std::lock_guard lock(variable.read_lock);
    record = {variable.value, variable.timestamp, variable.error, variable.quality, variable.tag};
  }
  publish_record(std::move(record));
}

opc::Driver opc_items::driver() {
  opc::Driver d;
  // The lambdas capture this, so the object must outlive the driver record.
  d.writeTags = [this](const opc::CallContext&, std::span<const opc::TagIndex> tags,
                       std::span<const Variant> values, std::span<HRESULT> errors,
                       HRESULT& master) {
    master = S_OK;
    return write(tags, values, errors);
  };
  d.subscribe = [this](const opc::CallContext&, int count, std::span<const opc::TagIndex> tags) {
    const std::vector<opc::TagIndex> list(tags.begin(), tags.end());
    if (count > 0) {
      activate(list);
    } else {
      deactivate(list);
    }
  };
  d.convertTags = [](const opc::CallContext&, std::span<const opc::TagIndex> tags,
                     std::span<const Variant> source, std::span<const VarType> requested,
                     std::span<Variant> values, std::span<opc::Quality> qualities,
                     std::span<HRESULT> errors, HRESULT& master, HRESULT& masterQuality) {
    for (std::size_t i = 0; i < tags.size(); ++i) {
      // No requested type, or the source's own type, copies the value unchanged; a failed
      // conversion marks only that slot Bad and sets both master results to S_FALSE.
      if (requested[i] == VT_EMPTY || requested[i] == source[i].type()) {
        values[i] = source[i];
        continue;
      }
      const HRESULT hr = changeType(source[i], requested[i], values[i]);
      if (!succeeded(hr)) {
        errors[i] = hr;
        qualities[i] = opc::kQualityBad;
        master = S_FALSE;
        masterQuality = S_FALSE;
      }
    }
  };
  return d;
}

void opc_items::activate(const std::vector<opc::TagIndex>& tags) {
  std::lock_guard driver(driver_lock_);
  for (opc::TagIndex tag : tags) {
    modbus_variable* v = nullptr;
    {
      std::lock_guard lookup(lookup_lock_);
      const auto it = items_.find(tag);
      // Skipping tags already active keeps a duplicate activation from counting twice; the tag
      // joins active_ even on a port that did not start, so write still accepts it.
      if (it == items_.end() || active_.contains(tag)) continue;
      active_.insert(tag);
      v = it->second;
    }
    ser_port* port = port_of(*v);
    modbus_device* device = v->device();
    if (!port || !device) continue;
    if (!port->started) {
      // Nobody polls this port: the client sees why at once.
      publish_record({v->value, fileTimeNow(), S_OK, opc::kQualityOutOfService, v->tag});
      continue;
    }
    {
      std::lock_guard lock(device->device_lock);
      // Only the variable's first activation adds to the device count that the poller checks
      // before asking the device.
      if (v->active++ == 0) ++device->active_variables;
    }
    if (resumed_.insert(port).second && on_port_activated) on_port_activated(*port);
  }
}

void opc_items::deactivate(const std::vector<opc::TagIndex>& tags) {
  std::lock_guard driver(driver_lock_);
  for (opc::TagIndex tag : tags) {
    modbus_variable* v = nullptr;
    {
      std::lock_guard lookup(lookup_lock_);
      if (active_.erase(tag) == 0) continue;
      v = items_.at(tag);
    }
    ser_port* port = port_of(*v);
    modbus_device* device = v->device();
    // A port that did not start never counted the variable in activate, so there is nothing to
    // undo.
    if (!port || !port->started || !device) continue;
    std::lock_guard lock(device->device_lock);
    if (v->active > 0 && --v->active == 0) --device->active_variables;
  }
}

int opc_items::write(std::span<const opc::TagIndex> tags, std::span<const Variant> values,
                     std::span<HRESULT> errors) {
  std::lock_guard driver(driver_lock_);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    modbus_variable* v = nullptr;
    {
      std::lock_guard lookup(lookup_lock_);
      if (active_.contains(tags[i])) v = items_.at(tags[i]);
    }
    if (!v || (v->access() & opc::kAccessWrite) == 0) {
      errors[i] = E_INVALIDARG;
      continue;
    }
    // A rejected value gives a type mismatch, for example 70000 for a short variable.
    if (!v->put_opc_value(values[i])) {
      errors[i] = DISP_E_TYPEMISMATCH;
      continue;
    }
    errors[i] = S_OK;
    // Without the read bit the poller never reads the variable back, so the pending value is shown
    // now with Good quality.
    if ((v->access() & opc::kAccessRead) == 0) {
      Variant shown;
      {
        std::lock_guard lock(v->write_lock);
        shown = v->pending_value;
      }
      publish_record({shown, fileTimeNow(), S_OK, opc::kQualityGood, v->tag});
    }
    bool polled = false;
    if (ser_port* port = port_of(*v); port && port->started) {
      if (modbus_device* device = v->device()) {
        std::lock_guard lock(device->device_lock);
        // Polled means the poller's next visit sends the write; otherwise write_now sends it in
        // this thread.
        polled = v->active > 0;
      }
    }
    if (!polled && write_now) write_now(*v);
  }
  return opc::kWriteDone;
}

}  // namespace kelm::mbopc
