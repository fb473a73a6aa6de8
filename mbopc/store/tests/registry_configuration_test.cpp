#include "mbopc/store/registry_configuration.h"

#include <gtest/gtest.h>

#include "mbopc/modbus/com_ports.h"
#include "mbopc/model/modbus_device.h"
#include "mbopc/model/modbus_variable.h"
#include "mbopc/model/ser_port.h"
#include "mbopc/model/tests/stored_tree.h"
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
    memory_storage& port = test::stored_node(stored, "serPort", "COM2");
    port.write_number("baud", 115200);
    memory_storage& device = test::stored_node(port, "modbusDevice", "meter");
    device.write_number("address", 12);
    test::stored_variable(device, "power", type_float, 4, 0);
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
