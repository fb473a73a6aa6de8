/*
 * Tests saving the configuration tree to the registry and loading it back. A save writes each node
 * under configuration as a numbered subkey with a child count. A bound device keeps only its own
 * variables and identity, and a later save drops stale keys. Loads go through a load_context whose
 * COM table and templates decide what the rebuilt nodes look like, and nodes that cannot be
 * accepted are reported as problems. Further cases cover renaming on load, a save killed half way,
 * and hand-edited values with mismatched case or type.
 */
#include "mbopc/store/registry_configuration.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "mbopc/modbus/com_ports.h"
#include "mbopc/model/modbus_device.h"
#include "mbopc/model/modbus_variable.h"
#include "mbopc/model/ser_port.h"
#include "mbopc/model/tests/stored_tree.h"
#include "mbopc/store/device_template_files.h"
#include "mbopc/store/tests/configuration_tree.h"
#include "platform/registry/registry.h"

namespace kelm::mbopc {
namespace {

TEST(RegistryConfiguration, SavesAndLoadsTheTreeWithNegativeFunctions) {
  // Only COM1 and COM2 exist here, which is enough for the stored COM2 port.
  com_port_table coms({1, 2});
  load_context context;
  context.com_table = &coms;
  config_node root;
  {
    // The stored form is built in memory and loaded into root first, so the registry receives a
    // tree made by the normal load path.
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
  // After two saves, the configuration key still counts one port and holds one subkey.
  EXPECT_EQ(key.readDword("chCnt"), 1u);
  EXPECT_EQ(key.subkeyNames().size(), 1u);

  // Loading into a separate node shows the result comes from the registry, not from memory.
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
  // No write function was given when the variable was stored, so the -1 must come back from the
  // registry as a negative value.
  EXPECT_EQ(v->write_func, -1);
  EXPECT_EQ(v->read_func, 4);

  // A key that was never saved makes load return false.
  registry_configuration missing("Software\\KelmTest\\none");
  config_node empty;
  EXPECT_FALSE(missing.load(empty, context));
}

// Mixes in the sample tree, its templates and a COM table of COM1 to COM4. Each reload uses a
// context the test picks.
class RegistryTree : public ::testing::Test, protected test::sample_configuration {
 protected:
  // Loads what is stored, as a restarted program would.
  std::unique_ptr<config_node> reload(const load_context& with) {
    auto loaded = std::make_unique<config_node>();
    // EXPECT rather than ASSERT, because the helper returns a value; a failed load still yields a
    // node for the later checks.
    EXPECT_TRUE(store.load(*loaded, with));
    return loaded;
  }
  registry_configuration store{"Software\\KelmTest\\tree"};
};

TEST_F(RegistryTree, TreeToRegistryToTreeIsEqual) {
  ASSERT_TRUE(store.save(tree));
  // The reload offers COM1 to COM3 and keeps the templates; the sample's ports COM1 and COM2 still
  // fit.
  com_port_table other_coms{{1, 2, 3}};
  load_context other = context;
  other.com_table = &other_coms;
  const auto loaded = reload(other);
  EXPECT_TRUE(store.problems().empty());
  EXPECT_EQ(test::stored_form(*loaded), test::stored_form(tree));
  // The registry keeps only one child for this device, as the next test shows, so the other
  // children must come back from its template.
  EXPECT_EQ(loaded->children()[1]->children()[0]->children().size(), 9u)
      << "the bound device shows its template's groups again";
}

TEST_F(RegistryTree, ABoundDeviceStoresOnlyItsOwnValuesAndIdentity) {
  ASSERT_TRUE(store.save(tree));
  registry::RegKey dv;
  // Subkeys are positions: port 1 is COM2 and device 0 is dv.
  ASSERT_EQ(dv.open(registry::Hive::CurrentUser, "Software\\KelmTest\\tree\\configuration\\1\\0",
                    registry::Access::Read),
            registry::Status::Success);
  EXPECT_EQ(dv.readString("objId"), test::kBoundTemplateId);
  EXPECT_EQ(dv.readDword("chCnt"), 1u);
  EXPECT_EQ(dv.subkeyNames(), std::vector<std::string>{"0"});

  // Without the template the device loads with its own variable only.
  com_port_table other_coms{{1, 2, 3}};
  // This context has no templates, so the device keeps its identity but gains nothing from it.
  load_context without;
  without.com_table = &other_coms;
  const auto loaded = reload(without);
  const config_node& device = *loaded->children()[1]->children()[0];
  EXPECT_EQ(device.obj_id, test::kBoundTemplateId);
  ASSERT_EQ(device.children().size(), 1u);
  EXPECT_EQ(device.children()[0]->name(), "extra");
}

TEST_F(RegistryTree, SavingDeletesStaleChildren) {
  ASSERT_TRUE(store.save(tree));
  config_node& com1 = *tree.children()[0];
  // Removing meter leaves COM1 with no children, so the second save must clear COM1's old subkeys
  // and its count.
  com1.remove_child(com1.children()[0].get());
  ASSERT_TRUE(store.save(tree));
  registry::RegKey port;
  ASSERT_EQ(port.open(registry::Hive::CurrentUser, "Software\\KelmTest\\tree\\configuration\\0",
                      registry::Access::Read),
            registry::Status::Success);
  EXPECT_EQ(port.readDword("chCnt"), 0u);
  EXPECT_TRUE(port.subkeyNames().empty());
}

// Stored names the parent cannot accept give way to new ones; nodes
// without a name, or with a type the factory does not make, are left out.
TEST_F(RegistryTree, LoadingRenamesOrDropsNodesItCannotAccept) {
  memory_storage stored;
  memory_storage& port = test::stored_node(stored, "serPort", "COM3");
  memory_storage& dev = test::stored_node(port, "modbusDevice", "dev");
  dev.write_number("address", 1);
  test::stored_variable(dev, "x", 2, 3, 0);
  test::stored_variable(dev, "x", 2, 3, 1);                // taken
  test::stored_variable(dev, "bad name", 2, 3, 2);         // invalid
  test::stored_variable(dev, "y", 2, 3, 3).erase("name");  // required
  test::stored_node(dev, "modbusVarGroup", "x");           // taken, a group
  dev.write_text("objId", "not-a-guid");
  config_node root;
  std::vector<std::string> problems;
  // The callback collects problem_line strings so the one dropped node can be checked.
  load_children(root, stored, context,
                [&](const config_node& parent, std::string_view type, std::string_view reason) {
                  problems.push_back(problem_line(parent, type, reason));
                });
  const config_node& device = *root.children()[0]->children()[0];
  std::vector<std::string> names;
  for (const auto& c : device.children()) names.push_back(c->name());
  // The second x becomes var1 and "bad name" becomes var2. The nameless y is dropped and reported,
  // and the group named x becomes group1.
  EXPECT_EQ(names, (std::vector<std::string>{"x", "var1", "var2", "group1"}));
  EXPECT_EQ(problems, std::vector<std::string>{"COM3/dev: modbusVariable: no name"});
  // The objId that is not a guid loads as kZeroObjId and produces no problem line.
  EXPECT_EQ(device.obj_id, kZeroObjId);
}

// A root that stops half way through its save, so that the save can be
// killed there.
class stopping_node final : public config_node {
 public:
  // fd is the write end of a pipe that tells the parent the save has reached this node.
  explicit stopping_node(int signal_fd) : fd_(signal_fd) {}
  std::string_view type_name() const override { return "serPort"; }
  void save(node_storage& to) const override {
    // The base save runs first, then one byte goes to the parent and the process waits forever, so
    // the kill lands while the registry save is still under way.
    config_node::save(to);
    [[maybe_unused]] const auto n = ::write(fd_, "h", 1);
    for (;;) pause();
  }

 private:
  int fd_;
};

TEST_F(RegistryTree, AProcessKilledInTheMiddleOfASaveLeavesTheOldConfiguration) {
  // This first save is the configuration that must survive.
  ASSERT_TRUE(store.save(tree));
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // After fork the child edits its own copy of tree, so the parent's tree stays as first saved and
  // serves as the expected result.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child drops the registry hives it inherited before it saves.
    registry::closeAllHives();
    // A new tree: the first port goes, a stopping node comes last.
    config_node& com1 = *tree.children()[0];
    tree.remove_child(&com1);
    config_node& com2 = *tree.children()[0];
    com2.add_child(make_node("modbusDevice"))->set_name("fresh");
    tree.add_child(std::make_unique<stopping_node>(pipe_fds[1]));
    store.save(tree);
    _exit(0);
  }
  close(pipe_fds[1]);
  char signal_byte = 0;
  // Blocks until the stopping node has been reached; only then is the child killed.
  ASSERT_EQ(read(pipe_fds[0], &signal_byte, 1), 1) << "the child did not reach the middle";
  close(pipe_fds[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // The child must have died from the signal, not by finishing its save.
  EXPECT_TRUE(WIFSIGNALED(status));

  com_port_table other_coms{{1, 2, 3}};
  load_context other = context;
  other.com_table = &other_coms;
  const auto loaded = reload(other);
  // The parent's tree never changed, so equality means the interrupted save left the first one in
  // place.
  EXPECT_EQ(test::stored_form(*loaded), test::stored_form(tree));
}

// A configuration edited by hand: value names match in any case, a value
// of the wrong type reads as missing, and a child count that does not fit
// reads as no children.
TEST_F(RegistryTree, HandEditedValuesAreReadByNameInAnyCase) {
  struct row {
    const char* label;
    const char* name_key;
    bool baud_as_text;
    std::uint32_t port_count;
    std::size_t ports;
    int baud;
  };
  // The default baud of a fresh port, expected when the stored baud has the wrong type.
  const int default_baud = ser_port().baud;
  const row rows[] = {
      {"upper case", "NAME", false, 1, 1, 19200},
      {"mixed case", "Name", false, 1, 1, 19200},
      {"baud stored as text", "name", true, 1, 1, default_baud},
      {"negative child count", "name", false, 0xFFFFFFFFu, 0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    registry::RegKey top;
    ASSERT_EQ(top.open(registry::Hive::CurrentUser, "Software\\KelmTest\\tree",
                       registry::Access::Full, registry::OpenMode::Create),
              registry::Status::Success);
    // Each row starts from a configuration key written by hand from nothing.
    top.deleteTree("configuration");
    registry::RegKey cfg;
    ASSERT_EQ(cfg.open(top, "configuration\\0", registry::Access::Full, registry::OpenMode::Create),
              registry::Status::Success);
    cfg.writeString("TYPE", "serPort");
    cfg.writeString(r.name_key, "COM2");
    if (r.baud_as_text) {
      cfg.writeString("BAUD", "19200");
    } else {
      // These value names differ in case from each other and from the keys checked elsewhere
      // (TYPE, BAUD, Baud, CHCNT).
      cfg.writeDword("Baud", 19200);
    }
    registry::RegKey root_key;
    ASSERT_EQ(root_key.open(top, "configuration", registry::Access::Full),
              registry::Status::Success);
    // 0xFFFFFFFF does not fit as a count and reads as no children, so that row expects no ports.
    root_key.writeDword("CHCNT", r.port_count);

    com_port_table fresh_coms{{1, 2, 3}};
    load_context fresh = context;
    fresh.com_table = &fresh_coms;
    const auto loaded = reload(fresh);
    // On failure, the problems are printed to show why a port was left out.
    ASSERT_EQ(loaded->children().size(), r.ports) << ::testing::PrintToString(store.problems());
    if (r.ports == 0) continue;
    const auto* port = dynamic_cast<const ser_port*>(loaded->children()[0].get());
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->name(), "COM2");
    EXPECT_EQ(port->baud, r.baud);
  }
}

}  // namespace
}  // namespace kelm::mbopc
