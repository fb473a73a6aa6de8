/*
 * Tests exporting the configuration tree to XML and loading it back, using the `tree` and
 * `context` members of `test::sample_configuration`. The export test matches exact attribute text,
 * including escaping and attribute order, and checks that ports are left out. The round-trip test
 * loads the export onto a second COM table and requires byte-identical re-export plus the expected
 * addresses and template binding. The refusal tests compare the stored form before and after each
 * bad file. The export-failure test injects a write call that always fails and checks that the
 * file on disk still holds the earlier bytes.
 */
#include "mbopc/store/xml_configuration.h"

#include <gtest/gtest.h>

#include "mbopc/modbus/com_ports.h"
#include "mbopc/model/modbus_device.h"
#include "mbopc/model/modbus_variable.h"
#include "mbopc/store/device_template_files.h"
#include "mbopc/store/tests/configuration_tree.h"

namespace kelm::mbopc {
namespace {

// Adds nothing of its own; every test works on the inherited `tree` and `context`.
class XmlConfiguration : public ::testing::Test, protected test::sample_configuration {
 protected:
};

TEST_F(XmlConfiguration, ExportWritesEveryDeviceWithItsNodes) {
  const std::string xml = configuration_xml(tree);
  // `rfind` with position 0 can only match at the very start, so the declaration must be the
  // document's first bytes.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << xml;
  // `&`, `<` and `>` must come out as entities, while the guillemets and Cyrillic letters pass
  // through as plain UTF-8.
  EXPECT_NE(xml.find("<modbus_device name=\"meter\" description=\"Счётчик «A» &amp; &lt;B&gt;\" "
                     "iodelay=\"0\">"),
            std::string::npos)
      << xml;
  // The whole element is matched, so attribute order and the empty description attribute are part
  // of the expected output.
  EXPECT_NE(xml.find("<variable name=\"power\" description=\"\" type=\"float\" signed=\"true\" "
                     "byteorder=\"intel\" read_function=\"read-holding-registers\" "
                     "read_offset=\"100\" write_function=\"write-regs\" write_offset=\"100\" "
                     "length=\"0\"/>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("guid=\"D2F06B18-3E9C-4A75-B0C4-1E8F5A2D7C69\""), std::string::npos);
  // Neither the port's type name nor its name may appear, because only devices are exported.
  EXPECT_EQ(xml.find("serPort"), std::string::npos) << "ports are not written";
  EXPECT_EQ(xml.find("COM1"), std::string::npos);
}

// Tree to XML to tree: the imported devices export exactly as the
// originals did, and the bound device is bound again.
TEST_F(XmlConfiguration, TreeToXmlToTreeIsEqual) {
  const std::string xml = configuration_xml(tree);
  // A separate table, passed through a copy of the context, so that placing the devices on COM2 is
  // checked against it and not the fixture's table.
  com_port_table other_coms{{1, 2}};
  load_context other = context;
  other.com_table = &other_coms;
  config_node loaded;
  const file_result r = load_configuration_xml(loaded, xml, other, "COM2");
  ASSERT_TRUE(r.ok) << r.detail;
  // Byte-identical re-export shows that the import keeps everything the export writes.
  EXPECT_EQ(configuration_xml(loaded), xml);

  ASSERT_EQ(loaded.children().size(), 1u);
  const config_node& port = *loaded.children()[0];
  EXPECT_EQ(port.name(), "COM2");
  ASSERT_EQ(port.children().size(), 2u);
  const auto& meter = static_cast<const modbus_device&>(*port.children()[0]);
  const auto& dv = static_cast<const modbus_device&>(*port.children()[1]);
  // Addresses are handed out in file order, each taking the lowest free one: the first device gets
  // 0, the second 1.
  EXPECT_EQ(meter.address, 0);
  EXPECT_EQ(dv.address, 1);
  // An unbound device's nodes lose identity and protection on import.
  EXPECT_EQ(meter.children()[0]->obj_id, kZeroObjId) << "own nodes carry no identity";
  EXPECT_EQ(meter.children()[0]->protection, 0);
  // Child 0 comes from the bound template; child 8, "extra", was in the export beyond the
  // template's nodes and is kept as the device's own.
  EXPECT_TRUE(from_template(*dv.children()[0]));
  EXPECT_FALSE(from_template(*dv.children()[8]));
  EXPECT_EQ(dv.children()[8]->name(), "extra");
}

TEST_F(XmlConfiguration, RefusedFilesLeaveTheTreeAlone) {
  const struct {
    const char* what;
    std::string xml;
    std::string port;
  } cases[] = {
      {"unclosed element", "<modbus_device name=\"a\"><variable name=\"v\"/>", "COM1"},
      {"mismatched end tag", "<modbus_device name=\"a\"></group>", "COM1"},
      {"unterminated attribute", "<modbus_device name=\"a/>", "COM1"},
      {"invalid device name", "<modbus_device name=\"a b\"/>", "COM1"},
      {"invalid variable name", "<modbus_device name=\"a\"><variable name=\"\"/></modbus_device>",
       "COM1"},
      {"port name", "<modbus_device name=\"a\"/>", "LPT1"},
      {"port not present", "<modbus_device name=\"a\"/>", "COM9"},
  };
  // Snapshot of the stored form; each refused load must leave it equal.
  const std::vector<mbc_record> before = test::stored_form(tree);
  for (const auto& c : cases) {
    const file_result r = load_configuration_xml(tree, c.xml, context, c.port);
    EXPECT_FALSE(r.ok) << c.what;
    // Every refusal shows the same user message; only `detail` says what was wrong.
    EXPECT_EQ(r.message, "Неверный формат файла конфигурации.") << c.what;
    EXPECT_FALSE(r.detail.empty()) << c.what;
    EXPECT_EQ(test::stored_form(tree), before) << c.what;
  }
  // The port the current tree holds may be reused.
  EXPECT_TRUE(load_configuration_xml(tree, "<modbus_device name=\"a\"/>", context, "COM1").ok);
}

TEST_F(XmlConfiguration, AFailedExportLeavesTheOldFile) {
  const char* base = std::getenv("HOME");
  // Falls back to /tmp when HOME is unset.
  const std::string path = std::string(base ? base : "/tmp") + "/export.xml";
  ASSERT_TRUE(export_configuration_xml(tree, path).ok);
  std::string old_bytes;
  std::string reason;
  ASSERT_TRUE(read_whole_file(path, old_bytes, reason));
  EXPECT_EQ(old_bytes, configuration_xml(tree));

  // After this change a successful export would write different bytes, so an unchanged file proves
  // the failed write did not replace it.
  tree.children()[0]->children()[0]->description = "changed";
  const file_result r =
      export_configuration_xml(tree, path, [](int, const char*, std::size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
      });
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Ошибка сохранения конфигурации в xml-файл.");
  std::string after;
  ASSERT_TRUE(read_whole_file(path, after, reason));
  // The file must still hold exactly the bytes of the first export.
  EXPECT_EQ(after, old_bytes);
}

}  // namespace
}  // namespace kelm::mbopc
