#pragma once
// A Modbus slave on a port ("modbusDevice"): its address, protocol, timing,
// retries and read grouping. In server mode it owns its codec, the shared
// read operations of its variables and the poll-cycle bookkeeping.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mbopc/modbus/frame_codec.h"
#include "mbopc/modbus/modbus_operation.h"
#include "mbopc/model/config_node.h"

namespace kelm::mbopc {

class ser_port;

inline constexpr int proto_rtu = 0;
inline constexpr int proto_ascii = 1;
inline constexpr int no_reply_address = 255;

class modbus_device final : public config_node {
 public:
  modbus_device();
  ~modbus_device() override;

  std::string_view type_name() const override { return "modbusDevice"; }
  bool may_have_child(std::string_view type) const override {
    return type == "modbusVariable" || type == "modbusVarGroup";
  }
  std::string_view child_pattern() const override { return "var%u"; }
  bool load(const node_storage& from, const load_context& context) override;
  void save(node_storage& to) const override;
  void copy_settings_to(config_node& other) const override;

  int delay = 20;  // ms before each request
  int retries = 3;
  int address = -1;  // none until placed on a port
  int proto = proto_rtu;
  int answer_timeout = 0;  // ms; 0 = the codec's default
  int max_op_regs = 16;
  int enable_grouping = 1;

  ser_port* port() const;
  // "dev1(addr=3)".
  std::string display_name() const;
  // Attempts per request: retries, at least one.
  int attempts() const { return retries < 1 ? 1 : retries; }

  // Server mode: the codec of `proto`, and the operation a read of
  // (function, start, count) uses, shared with neighbours when grouping
  // allows; nullptr for a function that has no operation.
  void prepare_codec();
  frame_codec* codec() const { return codec_.get(); }
  modbus_operation* find_or_create_operation(int function, int start, int count);
  const std::vector<std::unique_ptr<modbus_operation>>& operations() const { return operations_; }

  // Takes `wanted` (-1: the lowest free address) from the port's table and
  // gives the old address back; false when it is taken or out of range.
  bool place_on_port(int wanted);
  void release_address();

  // Poll bookkeeping.
  int cycle = 0;
  int active_variables = 0;
  std::mutex device_lock;  // active counts

 private:
  ser_port* address_owner_ = nullptr;  // the port whose table holds our address
  std::unique_ptr<frame_codec> codec_;
  std::vector<std::unique_ptr<modbus_operation>> operations_;
};

// Shown when a port has no free address for one more device.
inline constexpr const char* kAddressSpaceFull =
    "Все адресное пространство MODBUS занято, прибор не добавлен";

// A new device on `port` with the lowest free address and the next child
// name; nullptr (nothing added) when all 256 addresses are taken.
modbus_device* add_new_device(ser_port& port);

}  // namespace kelm::mbopc
