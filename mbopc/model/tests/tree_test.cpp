/*
 * Tests loading configuration trees built in memory with load_children. They check which stored
 * nodes are kept or reported, the loaded settings and paths, and that a saved tree loads back the
 * same. Other tests cover names for new children, the 256-address limit per port and how
 * prepare_runtime treats variables. The fixture puts a com_port_table with COM1 to COM3 into the
 * load context, so ports take numbers from it and not from com_ports().
 */
#include <gtest/gtest.h>

#include "mbopc/modbus/com_ports.h"
#include "mbopc/model/modbus_device.h"
#include "mbopc/model/modbus_variable.h"
#include "mbopc/model/node_factory.h"
#include "mbopc/model/ser_port.h"
#include "mbopc/model/tests/stored_tree.h"

namespace kelm::mbopc {
namespace {

using test::stored_node;

memory_storage& add_node(memory_storage& parent, const char* type, const char* name) {
  return stored_node(parent, type, name);
}

memory_storage& add_variable(memory_storage& parent, const char* name, int dtype, int read_func,
                             int read_offset) {
  return test::stored_variable(parent, name, dtype, read_func, read_offset);
}

class TreeTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so root goes before table and its ports hand their COM
  // numbers back to a table that still exists.
  TreeTest() { context.com_table = &table; }
  com_port_table table{{1, 2, 3}};
  load_context context;
  memory_storage stored;
  config_node root;
};

TEST_F(TreeTest, LoadsPortsDevicesGroupsAndVariablesWithTheirPaths) {
  memory_storage& port = add_node(stored, "serPort", "COM2");
  port.write_number("baud", 19200);
  port.write_number("parity", 7);  // invalid: the default
  memory_storage& device = add_node(port, "modbusDevice", "dev1");
  device.write_number("address", 17);
  device.write_number("retries", 99);  // invalid: the default
  device.write_number("maxOpRegs", 8);
  add_variable(device, "var1", type_long, 3, 10);
  memory_storage& group = add_node(device, "modbusVarGroup", "group1");
  add_variable(group, "var3", type_float, 4, 0);
  add_node(device, "mystery", "x");                           // unknown type
  add_variable(device, "bad", 9, 3, 0);                       // invalid dtype
  add_variable(device, "var4", 2, 3, 0).erase("datalength");  // missing key

  std::vector<std::string> problems;
  load_children(root, stored, context,
                [&](const config_node&, std::string_view type, std::string_view) {
                  problems.emplace_back(type);
                });
  // Problems arrive in depth-first order: "mystery" has an unknown type, "bad" has dtype 9, and
  // "var4" lacks datalength.
  EXPECT_EQ(problems, (std::vector<std::string>{"mystery", "modbusVariable", "modbusVariable"}));

  ASSERT_EQ(root.children().size(), 1u);
  auto* p = dynamic_cast<ser_port*>(root.children()[0].get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->com_number(), 2);
  EXPECT_EQ(p->baud, 19200);
  // Parity 7 was stored but is not 0 to 2, so the default applies; likewise retries 99 gives 3.
  EXPECT_EQ(p->parity, 0);
  auto* d = dynamic_cast<modbus_device*>(p->children()[0].get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->address, 17);
  EXPECT_EQ(d->retries, 3);
  EXPECT_EQ(d->display_name(), "dev1(addr=17)");
  // Only var1 and group1 remain of the device's five stored children; the three reported ones are
  // left out.
  ASSERT_EQ(d->children().size(), 2u);
  EXPECT_EQ(d->children()[0]->path(), "COM2/dev1/var1");
  EXPECT_EQ(d->children()[1]->children()[0]->path(), "COM2/dev1/group1/var3");
  auto* v = dynamic_cast<modbus_variable*>(d->children()[1]->children()[0].get());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->device(), d);
  EXPECT_EQ(v->value_type(), VT_R4);
}

TEST_F(TreeTest, PortNamesMustBeFreeComNumbers) {
  add_node(stored, "serPort", "COM1");
  add_node(stored, "serPort", "COM1");   // taken
  add_node(stored, "serPort", "COM33");  // out of range
  add_node(stored, "serPort", "ttyS0");
  load_children(root, stored, context);
  // Only the first COM1 loads: the second finds the number taken, COM33 is out of range and ttyS0
  // is no COM name.
  ASSERT_EQ(root.children().size(), 1u);
  int one = 1;
  // A refused take_com proves the loaded port still holds COM1.
  EXPECT_FALSE(table.take_com(one));
  root.remove_child(root.children()[0].get());  // destroying the port frees COM1
  EXPECT_TRUE(table.take_com(one));
}

TEST_F(TreeTest, SavedTreeLoadsBackTheSame) {
  memory_storage& port = add_node(stored, "serPort", "COM3");
  port.write_number("period", 250);
  memory_storage& device = add_node(port, "modbusDevice", "pump");
  device.write_number("proto", 1);
  device.write_number("answerTimeout", 300);
  add_variable(device, "flow", type_double, 4, 100).write_number("sgn", 0);
  load_children(root, stored, context);

  memory_storage saved;
  save_tree(root, saved);
  // chCnt is the number of children saved under the root, here the one port.
  EXPECT_EQ(saved.read_number("chCnt"), 1);
  root.remove_child(root.children()[0].get());
  config_node again;
  load_children(again, saved, context);
  memory_storage twice;
  save_tree(again, twice);
  // The second save is inspected, so the values survived a full save, load and save again.
  const memory_storage& v = twice.child(0).child(0).child(0);
  EXPECT_EQ(v.read_text("name"), "flow");
  EXPECT_EQ(v.read_number("sgn"), 0);
  EXPECT_EQ(v.read_number("readOffset"), 100);
  EXPECT_EQ(twice.child(0).read_number("period"), 250);
  EXPECT_EQ(twice.child(0).child(0).read_number("answerTimeout"), 300);
  EXPECT_EQ(twice.child(0).child(0).read_number("proto"), 1);
}

TEST_F(TreeTest, NewChildrenGetFreeNames) {
  auto* port = static_cast<ser_port*>(root.add_child(make_node("serPort")));
  ASSERT_NE(port, nullptr);
  // The root accepts no variable, so add_child refuses it and returns nullptr.
  EXPECT_EQ(root.add_child(make_node("modbusVariable")), nullptr);  // not under the root
  modbus_device* first = add_new_device(*port);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name(), "dev1");
  EXPECT_EQ(first->address, 0);
  // set_name refuses "bad name" and keeps the old name.
  EXPECT_FALSE(first->set_name("bad name"));
  first->set_name("dev2");
  // After the rename dev1 is free again, yet the next name is dev3 because dev2 is taken.
  EXPECT_EQ(add_new_device(*port)->name(), "dev3");  // dev2 is taken
  EXPECT_EQ(first->make_group_name(), "group1");
}

TEST_F(TreeTest, The257thDeviceIsRefusedUntilOneIsDeleted) {
  auto* port = static_cast<ser_port*>(root.add_child(make_node("serPort")));
  // The devices take addresses 0 to 255 in order, so the port's address set is full.
  for (int i = 0; i < 256; ++i) ASSERT_NE(add_new_device(*port), nullptr) << i;
  EXPECT_EQ(add_new_device(*port), nullptr);
  EXPECT_EQ(port->children().size(), 256u);
  // The device at index 40 holds address 40, which becomes the lowest free one.
  port->remove_child(port->children()[40].get());  // address 40 becomes free
  modbus_device* again = add_new_device(*port);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->address, 40);
}

TEST_F(TreeTest, VariablesWithoutFunctionsAreNoItems) {
  auto* port = root.add_child(make_node("serPort"));
  auto* device = static_cast<modbus_device*>(port->add_child(make_node("modbusDevice")));
  device->address = 1;
  auto* none = static_cast<modbus_variable*>(device->add_child(make_node("modbusVariable")));
  // With read_func -1 and no write function, the variable gets no access rights.
  none->read_func = -1;
  auto* both = static_cast<modbus_variable*>(device->add_child(make_node("modbusVariable")));
  both->read_func = 3;
  both->write_func = 16;
  both->dtype = type_float;
  prepare_runtime(root);
  EXPECT_EQ(none->access(), 0u);
  EXPECT_EQ(both->access(), opc::kAccessReadWrite);
  // A float written with function 16 spans two registers.
  EXPECT_EQ(both->write_operation()->count(), 2);
  EXPECT_EQ(both->value, Variant::r4(0.0f));
}

}  // namespace
}  // namespace kelm::mbopc
