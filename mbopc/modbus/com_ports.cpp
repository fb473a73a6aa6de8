/*
 * Keeps one table of COM1..COM32, marking which exist and which are taken. Entry i holds COM i+1,
 * so number - 1 indexes it. Taking, releasing and both listings lock the mutex, and the listings
 * return copies. com_ports builds the single table on its first call from the port map.
 */
#include "mbopc/modbus/com_ports.h"

#include "platform/serial/port_map.h"

namespace kelm::mbopc {

com_port_table::com_port_table(const std::set<int>& present) {
  entries_.resize(com_table_size);
  for (int i = 0; i < com_table_size; ++i) {
    entries_[static_cast<std::size_t>(i)].number = i + 1;
    entries_[static_cast<std::size_t>(i)].present = present.count(i + 1) != 0;
  }
}

std::set<int> com_port_table::discover_present() {
  std::set<int> present;
  for (const auto& port : serial::presentPorts(serial::portMapStore())) {
    // Ports numbered outside 1..32 are left out of the table.
    if (port.number >= 1 && port.number <= com_table_size) present.insert(port.number);
  }
  return present;
}

bool com_port_table::take_com(int& number) {
  std::lock_guard lock(mutex_);
  // Only free is checked, so a port that is not present can still be taken.
  if (number == -1) {
    for (auto& e : entries_) {
      if (e.free) {
        e.free = false;
        number = e.number;
        return true;
      }
    }
    return false;
  }
  if (number < 1 || number > com_table_size) return false;
  auto& e = entries_[static_cast<std::size_t>(number - 1)];
  if (!e.free) return false;
  e.free = false;
  return true;
}

void com_port_table::release_com(int number) {
  std::lock_guard lock(mutex_);
  // Out-of-range numbers are ignored, and releasing a free entry changes nothing.
  if (number < 1 || number > com_table_size) return;
  entries_[static_cast<std::size_t>(number - 1)].free = true;
}

std::vector<com_entry> com_port_table::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<com_entry> com_port_table::free_entries() const {
  std::lock_guard lock(mutex_);
  std::vector<com_entry> out;
  for (const auto& e : entries_) {
    if (e.free) out.push_back(e);
  }
  return out;
}

com_port_table& com_ports() {
  // The function-local static is built once, on the first call, and the language makes that first
  // build happen only once across threads.
  static com_port_table table(com_port_table::discover_present());
  return table;
}

}  // namespace kelm::mbopc
