#pragma once
// A serial port of the configuration ("serPort"): named "COM1".."COM32",
// with its line settings and poll period. In server mode it also owns its
// serio and knows whether it started and how many items it has.
#include <bitset>
#include <memory>
#include <mutex>

#include "mbopc/model/config_node.h"

namespace kelm::mbopc {

class serio;

class ser_port final : public config_node {
 public:
  ser_port();
  ~ser_port() override;

  std::string_view type_name() const override { return "serPort"; }
  bool may_have_child(std::string_view type) const override { return type == "modbusDevice"; }
  std::string_view child_pattern() const override { return "dev%u"; }
  bool load(const node_storage& from, const load_context& context) override;
  void save(node_storage& to) const override;
  void copy_settings_to(config_node& other) const override;

  int period = 1000;
  int atype = 0;  // 0 automatic, 1 RTS, 2 DTR
  int baud = 9600;
  int databits = 8;
  int parity = 0;
  int stopbits = 0;

  int com_number() const { return com_number_; }
  // Takes COM `number` (-1: the lowest free one) from `table`, gives the
  // old number back and renames the port "COM<n>"; false (nothing changed)
  // when that number is not free.
  bool use_com(com_port_table& table, int number);

  // Addresses 0..255 its devices use (configuration mode).
  bool take_address(int& address);  // -1: the lowest free one
  void release_address(int address);
  bool address_free(int address) const;

  // Server mode.
  std::unique_ptr<serio> line;  // opened at server start
  bool started = false;         // the port opened
  int item_count = 0;
  std::mutex port_lock;  // one transaction at a time

 private:
  void release_com();

  int com_number_ = 0;
  com_port_table* com_table_ = nullptr;
  std::bitset<256> addresses_;
};

// The baud rates a port may have.
bool valid_baud(int baud);

}  // namespace kelm::mbopc
