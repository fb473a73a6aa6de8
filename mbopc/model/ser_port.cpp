/*
 * Loads, saves and copies a serial port's settings, and accounts for two resources it holds.
 * Loading takes the port's COM number from a com_port_table (the load context's, else
 * com_ports()), so two loaded ports cannot hold the same number; release_com gives it back when
 * the port is destroyed or switched by use_com. Stored line settings that are missing or invalid
 * fall back to defaults instead of failing. A 256-bit set records which device addresses on this
 * port are in use.
 */
#include "mbopc/model/ser_port.h"

#include <array>
#include <charconv>
#include <string>

#include "mbopc/modbus/com_ports.h"
#include "mbopc/modbus/serio.h"

namespace kelm::mbopc {
namespace {

// The rates serio sets up.
constexpr std::array kBauds{1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400, 57600, 115200};

template <typename T, std::size_t N>
bool one_of(int value, const std::array<T, N>& set) {
  for (T v : set) {
    if (v == value) return true;
  }
  return false;
}

// A missing key gives the fallback; the stored 64-bit value is narrowed to int.
int number_or(const node_storage& from, std::string_view key, int fallback) {
  const auto v = from.read_number(key);
  return v ? static_cast<int>(*v) : fallback;
}

// "COM7" -> 7; 0 when the name is not COM and a number 1..32.
int parse_com_name(std::string_view name) {
  // Example: "COM7" gives 7, while "COM", "COM7x" (digits do not reach the end) and "COM-3" (below
  // 1) give 0.
  if (name.size() < 4 || name.substr(0, 3) != "COM") return 0;
  int n = 0;
  const auto digits = name.substr(3);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return n >= 1 && n <= com_table_size ? n : 0;
}

}  // namespace

bool valid_baud(int baud) {
  return one_of(baud, kBauds);
}

ser_port::ser_port() = default;

// Children go first so their devices can release addresses into this port's table while it still
// exists; the COM number is released afterwards.
ser_port::~ser_port() {
  // Devices give their addresses back to this port's table while it exists.
  clear_children();
  release_com();
}

// A com_number_ of 0 means no number is held, so release is skipped.
void ser_port::release_com() {
  if (com_number_ != 0 && com_table_) com_table_->release_com(com_number_);
  com_number_ = 0;
}

// load_common runs first because the COM number comes from the loaded name. The old number is
// released before the new one is taken; if taking fails, the port ends up holding no number and
// the line settings are left unread.
bool ser_port::load(const node_storage& from, const load_context& context) {
  load_common(from);
  int number = parse_com_name(name());
  if (number == 0) return false;
  release_com();
  com_port_table& table = context.com_table ? *context.com_table : com_ports();
  if (!table.take_com(number)) return false;
  com_table_ = &table;
  com_number_ = number;

  // Each setting keeps its stored value only when valid. Example: parity 7 becomes 0, and baud
  // 19200 passes valid_baud and is kept.
  const auto choose = [](int v, bool valid, int fallback) { return valid ? v : fallback; };
  period = number_or(from, "period", 1000);
  const int a = number_or(from, "atype", 0);
  atype = choose(a, a >= 0 && a <= 2, 0);
  const int b = number_or(from, "baud", 9600);
  baud = choose(b, valid_baud(b), 9600);
  const int d = number_or(from, "databits", 8);
  databits = choose(d, d == 7 || d == 8, 8);
  const int p = number_or(from, "parity", 0);
  parity = choose(p, p >= 0 && p <= 2, 0);
  const int s = number_or(from, "stopbits", 0);
  // Only 0 and 2 are accepted as stop-bit codes.
  stopbits = choose(s, s == 0 || s == 2, 0);
  return true;
}

void ser_port::save(node_storage& to) const {
  to.write_number("atype", atype);
  to.write_number("baud", baud);
  to.write_number("databits", databits);
  to.write_number("parity", parity);
  to.write_number("stopbits", stopbits);
  to.write_number("period", period);
  save_common(to);
}

void ser_port::copy_settings_to(config_node& other) const {
  // The COM number and address set are not copied, and when `other` is no ser_port only the base
  // settings are copied.
  config_node::copy_settings_to(other);
  if (auto* port = dynamic_cast<ser_port*>(&other)) {
    port->period = period;
    port->atype = atype;
    port->baud = baud;
    port->databits = databits;
    port->parity = parity;
    port->stopbits = stopbits;
  }
}

bool ser_port::use_com(com_port_table& table, int number) {
  // Asking for the number already held succeeds without touching the table.
  if (&table == com_table_ && number == com_number_ && number != 0) return true;
  // The new number is taken before the old one is released, so a failed call leaves the port as it
  // was.
  if (!table.take_com(number)) return false;
  release_com();
  com_table_ = &table;
  com_number_ = number;
  // The name follows the number; a sibling cannot hold it, since the
  // table gave the number out.
  set_name("COM" + std::to_string(number));
  return true;
}

bool ser_port::take_address(int& address) {
  // With -1 the lowest clear bit is taken and written back into `address`. Example: after devices
  // took 0..255 and 40 was released, the call returns 40; with all 256 set it fails.
  if (address == -1) {
    for (std::size_t i = 0; i < addresses_.size(); ++i) {
      if (!addresses_[i]) {
        addresses_[i] = true;
        address = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  if (!address_free(address)) return false;
  addresses_[static_cast<std::size_t>(address)] = true;
  return true;
}

void ser_port::release_address(int address) {
  // Addresses outside 0..255 are ignored.
  if (address >= 0 && address < 256) addresses_[static_cast<std::size_t>(address)] = false;
}

bool ser_port::address_free(int address) const {
  return address >= 0 && address < 256 && !addresses_[static_cast<std::size_t>(address)];
}

}  // namespace kelm::mbopc
