#pragma once
// One device's turn on its port, and one variable's read and write: the
// requests go through the port's serio under the port lock, with the
// device's number of attempts, and the outcome lands in the variable's OPC
// state (value, time, quality) or its write status.
#include "mbopc/model/modbus_device.h"
#include "mbopc/model/modbus_variable.h"
#include "mbopc/model/ser_port.h"
#include "mbopc/poll/program_log.h"

namespace kelm::mbopc {

class serio;

// Hands the device's delay, codec, answer timeout and the port's line
// settings to the port's serio; false when the line settings are refused.
bool apply_to_port(const modbus_device& device, const ser_port& port, serio& line);

// Reads the variable through its (shared) read operation: the operation
// goes to the device at most once per device cycle. False on any failure.
bool read_value(modbus_variable& variable, modbus_device& device, ser_port& port, program_log& log);

// Sends the variable's pending client write, if any. False on failure (the
// write may stay pending, see the variable's write status).
bool write_value(modbus_variable& variable, modbus_device& device, ser_port& port,
                 program_log& log);

}  // namespace kelm::mbopc
