#pragma once
// A variable of a Modbus device ("modbusVariable"): its data type, byte
// order, read and write functions and addresses. In server mode it also
// holds its OPC state (value, time stamp, quality), its operations and a
// client write waiting to be sent.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "mbopc/modbus/modbus_operation.h"
#include "mbopc/model/config_node.h"
#include "mbopc/model/data_type.h"
#include "opcframe/toolkit/toolkit.h"
#include "platform/variant/filetime.h"

namespace kelm::mbopc {

class modbus_device;

// Qualities a variable's value takes.
inline constexpr opc::Quality quality_request_failed = 20;  // the request cannot be built

class modbus_variable final : public config_node {
 public:
  std::string_view type_name() const override { return "modbusVariable"; }
  bool may_have_child(std::string_view) const override { return false; }
  bool is_variable() const override { return true; }
  bool load(const node_storage& from, const load_context& context) override;
  void save(node_storage& to) const override;
  void copy_settings_to(config_node& other) const override;

  int dtype = type_short;
  int sgn = 1;
  int order = 1;  // 1 Motorola, 0 Intel
  int read_func = 2;
  int write_func = -1;
  int read_offset = 0;
  int write_offset = 0;
  int datalength = 0;
  int status_func = -1;
  int status_type = type_short;
  int status_offset = 0;
  int status_order = 1;

  // The device the variable belongs to (through a group or not).
  modbus_device* device() const;
  byte_order value_order() const { return order != 0 ? byte_order::motorola : byte_order::intel; }
  VarType value_type() const { return opc_type(dtype, sgn != 0); }

  // Server mode: the value holder, access rights and operations. A
  // variable with no functions gets no rights and is no item.
  void prepare_runtime();
  bool prepared() const { return prepared_; }
  unsigned access() const { return access_; }
  modbus_operation* read_operation() const { return read_op_; }
  modbus_operation* write_operation() const { return write_op_.get(); }

  // OPC state, under read_lock.
  std::mutex read_lock;
  Variant value;
  FileTime timestamp;
  HRESULT error = S_OK;
  opc::Quality quality = opc::kQualityBad;
  opc::TagIndex tag = 0;
  int active = 0;  // client references, under the device's lock

  // A client write, under write_lock.
  std::mutex write_lock;
  bool write_pending = false;
  Variant pending_value;
  opc::Quality write_status = opc::kQualityGood;

  // Stores a client's value converted to the variable's type and marks it
  // pending; false when it does not convert.
  bool put_opc_value(const Variant& written);

 private:
  bool prepared_ = false;
  unsigned access_ = 0;
  modbus_operation* read_op_ = nullptr;  // owned by the device
  std::unique_ptr<modbus_operation> write_op_;
};

// Functions a variable may name; anything else is "none" (-1).
int valid_function_or_none(std::int64_t code);

}  // namespace kelm::mbopc
