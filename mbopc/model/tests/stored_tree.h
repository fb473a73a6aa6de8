#pragma once
// Builds stored configuration trees in memory for tests: a node with its
// type and name, and a variable with every value a variable must have.
#include "mbopc/model/node_storage.h"

namespace kelm::mbopc::test {

inline memory_storage& stored_node(memory_storage& parent, const char* type, const char* name) {
  memory_storage& s = parent.new_child();
  s.write_text("type", type);
  s.write_text("name", name);
  return s;
}

// A Motorola-order variable reading and writing at the same offset; -1: no
// function.
inline memory_storage& stored_variable(memory_storage& parent, const char* name, int dtype,
                                       int read_func, int offset, int write_func = -1) {
  memory_storage& v = stored_node(parent, "modbusVariable", name);
  for (const char* key : {"datalength", "statusOffset"}) v.write_number(key, 0);
  for (const char* key : {"order", "statusOrder"}) v.write_number(key, 1);
  v.write_number("dtype", dtype);
  v.write_number("statusType", 2);
  v.write_number("readFunc", read_func);
  v.write_number("readOffset", offset);
  v.write_number("writeFunc", write_func);
  v.write_number("writeOffset", offset);
  v.write_number("statusFunc", -1);
  return v;
}

}  // namespace kelm::mbopc::test
