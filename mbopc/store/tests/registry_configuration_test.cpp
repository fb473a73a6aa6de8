#include "mbopc/store/registry_configuration.h"

#include <gtest/gtest.h>

#include "mbopc/modbus/com_ports.h"
#include "mbopc/model/modbus_device.h"
#include "mbopc/model/modbus_variable.h"
#include "mbopc/model/ser_port.h"
#include "platform/registry/registry.h"

namespace kelm::mbopc {
namespace {

TEST(RegistryConfiguration, SavesAndLoadsTheTreeWithNegativeFunctions) {
  com_port_table coms({1, 2});
  load_context context;
  context.com_table = &coms;
  config_node root;
  {
    memory_storage stored;
    memory_storage& port = stored.new_child();
    port.write_text("type", "serPort");
    port.write_text("name", "COM2");
    port.write_number("baud", 115200);
    memory_storage& device = port.new_child();
    device.write_text("type", "modbusDevice");
    device.write_text("name", "meter");
    device.write_number("address", 12);
    memory_storage& v = device.new_child();
    v.write_text("type", "modbusVariable");
    v.write_text("name", "power");
    for (const char* key : {"readOffset", "writeOffset", "datalength", "statusOffset"})
      v.write_number(key, 0);
    for (const char* key : {"order", "statusOrder"}) v.write_number(key, 1);
    v.write_number("dtype", type_float);
    v.write_number("statusType", type_short);
    v.write_number("readFunc", 4);
    v.write_number("writeFunc", -1);
    v.write_number("statusFunc", -1);
    load_children(root, stored, context);
  }
  registry_configuration store("Software\\KelmTest\\mbopc");
  ASSERT_TRUE(store.save(root));
  ASSERT_TRUE(store.save(root));  // replaces, never adds

  registry::RegKey key;
  ASSERT_EQ(key.open(registry::Hive::CurrentUser, "Software\\KelmTest\\mbopc\\configuration",
                     registry::Access::Read),
            registry::Status::Success);
  EXPECT_EQ(key.readDword("chCnt"), 1u);
  EXPECT_EQ(key.subkeyNames().size(), 1u);

  root.clear_children();
  config_node loaded;
  ASSERT_TRUE(store.load(loaded, context));
  EXPECT_TRUE(store.problems().empty());
  ASSERT_EQ(loaded.children().size(), 1u);
  auto* port = dynamic_cast<ser_port*>(loaded.children()[0].get());
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->baud, 115200);
  auto* v = dynamic_cast<modbus_variable*>(port->children()[0]->children()[0].get());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->path(), "COM2/meter/power");
  EXPECT_EQ(v->write_func, -1);
  EXPECT_EQ(v->read_func, 4);

  registry_configuration missing("Software\\KelmTest\\none");
  config_node empty;
  EXPECT_FALSE(missing.load(empty, context));
}

}  // namespace
}  // namespace kelm::mbopc
