/*
 * Checks how device templates are built from XML elements, which built-in templates exist, and how
 * a folder of template files is loaded. The helpers read one template file, hand its device
 * element to build_device_template, and cast children back to variables so the tests can inspect
 * the built tree. Engineer mode shows up in two places: the mark on the description, and whether
 * the built-ins join the folder's results.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mbopc/model/modbus_variable.h"
#include "mbopc/store/device_template_files.h"
#include "mbopc/xml/template_file.h"

namespace kelm::mbopc {
namespace {

// Wraps reading and building so each test gets either a device or a reason. When the text has no
// usable device element, the builder is never called and the reason is set here.
std::unique_ptr<modbus_device> build(std::string_view xml, bool engineer, std::string& reason) {
  const template_file file = read_template_file(xml);
  if (file.status != template_file_status::found) {
    reason = "no template element";
    return nullptr;
  }
  return build_device_template(file.device, engineer, reason);
}

// Precondition: the child at index exists and is a modbus_variable. at() throws for a bad index,
// but the static_cast does not check the type.
const modbus_variable& variable_at(const config_node& node, std::size_t index) {
  return static_cast<const modbus_variable&>(*node.children().at(index));
}

// The XML mixes element-name case (Variable, GROUP, variable), has a comment element to skip, and
// has a second device element after the first. The assertions show that only TR8 is built.
TEST(DeviceTemplate, BuildsTheDeviceAndItsVariablesFromTheElement) {
  const char* xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<modbus_device name=\"TR8\" description=\"Регулятор\" iodelay=\"0x10\"\n"
      "               guid=\"{a1b2c3d4-0000-4e57-a691-2f8c6d1e7b05}\">\n"
      "  <Variable name=\"t1\" type=\"float\" signed=\"TRUE\" byteorder=\"Intel\"\n"
      "            read_function=\"read-input-registers\" read_offset=\"010\"\n"
      "            write_function=\"write-regs\" write_offset=\"0x20\" length=\"4\"/>\n"
      "  <comment>skipped</comment>\n"
      "  <GROUP name=\"g\" description=\"группа\">\n"
      "    <variable name=\"r.oe\" type=\"string\" signed=\"0\" byteorder=\"little\"\n"
      "              read_function=\"write-regs\" write_function=\"read-coils\"/>\n"
      "  </GROUP>\n"
      "</modbus_device>\n"
      "<modbus_device name=\"second\"/>\n";
  std::string reason;
  const auto t = build(xml, true, reason);
  ASSERT_TRUE(t) << reason;
  EXPECT_EQ(t->name(), "TR8");
  EXPECT_EQ(t->description, "Регулятор (external)");
  // The braces are dropped and the guid is upper-cased to give the object identity.
  EXPECT_EQ(t->obj_id, "A1B2C3D4-0000-4E57-A691-2F8C6D1E7B05");
  // iodelay 0x10 is read as hex, giving 16. retries is not in the element and comes out as 3.
  EXPECT_EQ(t->delay, 16);
  EXPECT_EQ(t->retries, 3);
  ASSERT_EQ(t->children().size(), 2u);

  const modbus_variable& t1 = variable_at(*t, 0);
  EXPECT_EQ(t1.dtype, type_float);
  // signed "TRUE" gives 1 here and "0" gives 0 for r.oe. Both byte orders, "Intel" and "little",
  // come out as order 0.
  EXPECT_EQ(t1.sgn, 1);
  EXPECT_EQ(t1.order, 0);
  // read-input-registers gives 4 and write-regs gives 16, while write_offset 0x20 reads as 32.
  EXPECT_EQ(t1.read_func, 4);
  EXPECT_EQ(t1.read_offset, 8);  // octal
  EXPECT_EQ(t1.write_func, 16);
  EXPECT_EQ(t1.write_offset, 32);
  EXPECT_EQ(t1.datalength, 4);
  EXPECT_EQ(t1.protection, 7);
  EXPECT_EQ(t1.obj_id, "A1B2C3D4-0000-4E57-A691-2F8C6D1E7B05");

  const config_node& group = *t->children()[1];
  EXPECT_EQ(group.type_name(), "modbusVarGroup");
  EXPECT_EQ(group.protection, 7);
  // The group's identity differs from the device's only in the second block, where 0000 becomes
  // 8000. The variable inside the group gets 0001 there, while t1, directly under the device,
  // keeps the device's identity unchanged.
  EXPECT_EQ(group.obj_id, "A1B2C3D4-8000-4E57-A691-2F8C6D1E7B05");
  const modbus_variable& roe = variable_at(group, 0);
  EXPECT_EQ(roe.name(), "r.oe");
  EXPECT_EQ(roe.dtype, type_string);
  EXPECT_EQ(roe.sgn, 0);
  EXPECT_EQ(roe.order, 0);
  EXPECT_EQ(roe.read_func, -1) << "a write function is no read function";
  EXPECT_EQ(roe.write_func, -1) << "a read function is no write function";
  EXPECT_EQ(roe.obj_id, "A1B2C3D4-0001-4E57-A691-2F8C6D1E7B05");

  // Building again from the same text without engineer mode shows that the " (external)" suffix is
  // added only in engineer mode.
  const auto plain = build(xml, false, reason);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->description, "Регулятор") << "the mark belongs to engineer mode";
}

TEST(DeviceTemplate, TemplatesThatCannotBeBuiltGiveReasons) {
  const struct {
    const char* xml;
    const char* reason;
  } cases[] = {
      {"<modbus_device description=\"no name\"/>", "invalid device name \"\""},
      {"<modbus_device name=\"d\"><variable name=\"a/b\"/></modbus_device>",
       "invalid name \"a/b\""},
      {"<modbus_device name=\"d\"><group name=\"g\"><variable/></group></modbus_device>",
       "invalid name \"\""},
  };
  // Each case must fail and give exactly its reason. The third case shows that a nameless variable
  // inside a group is refused, just as a name with a slash is.
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_FALSE(build(c.xml, false, reason)) << c.xml;
    EXPECT_EQ(reason, c.reason) << c.xml;
  }
  // Without an identity the variables get none, so devices made from it
  // store them.
  std::string reason;
  const auto t =
      build("<modbus_device name=\"d\"><variable name=\"v\"/></modbus_device>", false, reason);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->obj_id, kZeroObjId);
  EXPECT_EQ(t->children()[0]->obj_id, kZeroObjId);
}

TEST(DeviceTemplate, BuiltinTemplates) {
  // There are two built-ins in a fixed order: DV105 first with 8 children, DV110 second with 17.
  // The indices below depend on that order.
  const auto builtins = builtin_device_templates();
  ASSERT_EQ(builtins.size(), 2u);
  const modbus_device& dv105 = *builtins[0];
  EXPECT_EQ(dv105.description, "DV105 (builtin)");
  ASSERT_EQ(dv105.children().size(), 8u);
  const config_node& ch3 = *dv105.children()[2];
  EXPECT_EQ(ch3.name(), "channel3");
  EXPECT_EQ(ch3.description, "оперативные параметры 3-го канала");
  ASSERT_EQ(ch3.children().size(), 5u);
  const modbus_variable& temp = variable_at(ch3, 4);
  EXPECT_EQ(temp.name(), "temp");
  EXPECT_EQ(temp.dtype, type_float);
  EXPECT_EQ(temp.read_func, 4);
  EXPECT_EQ(temp.read_offset, 16);
  EXPECT_EQ(temp.write_func, -1);
  EXPECT_EQ(variable_at(ch3, 1).sgn, 1);
  EXPECT_EQ(variable_at(ch3, 0).sgn, 0);

  const modbus_device& dv110 = *builtins[1];
  ASSERT_EQ(dv110.children().size(), 17u);
  // The first child of DV110 is a group whose first variable has the path General/timeout, without
  // the device's own name.
  const modbus_variable& timeout = variable_at(*dv110.children()[0], 0);
  EXPECT_EQ(timeout.path(), "General/timeout");
  EXPECT_EQ(timeout.read_offset, 48);
  EXPECT_EQ(timeout.write_func, 16);
  const config_node& ch16 = *dv110.children()[16];
  EXPECT_EQ(variable_at(ch16, 0).name(), "r.oe");
  EXPECT_EQ(variable_at(ch16, 0).read_offset, 15);
  EXPECT_EQ(variable_at(ch16, 1).write_offset, 31);
  EXPECT_EQ(variable_at(ch16, 2).read_offset, 47);
  EXPECT_EQ(variable_at(ch16, 2).protection, 7);
}

TEST(DeviceTemplate, FolderLoadingTakesGoodFilesAndSaysWhyOthersWereSkipped) {
  // The folder lives under HOME, or under /tmp when HOME is unset, and is wiped before and after
  // the run.
  const std::filesystem::path folder =
      std::filesystem::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / "devices";
  std::filesystem::remove_all(folder);
  // Creates a directory named like an XML file, which the loader must pass over.
  std::filesystem::create_directories(folder / "sub.xml");
  const auto put = [&](const char* name, const char* text) {
    std::ofstream(folder / name, std::ios::binary) << text;
  };
  // a.xml carries a guid, b.XML has an upper-case extension, c.xml is malformed, d.xml is empty,
  // e.txt lacks an .xml name, and f.xml has a name with a space.
  put("a.xml", "<modbus_device name=\"A\" guid=\"11111111-2222-3333-4444-555555555555\"/>");
  put("b.XML", "<modbus_device name=\"B\"><variable name=\"v\"/></modbus_device>");
  put("c.xml", "<modbus_device name=\"C\"><variable name=\"v\" </modbus_device>");
  put("d.xml", "");
  put("e.txt", "<modbus_device name=\"E\"/>");
  put("f.xml", "<modbus_device name=\"bad name\"/>");
  std::vector<template_file_report> reports;
  const device_templates found = load_device_templates(folder.string(), false, &reports);
  // Only A and B load. The five reports match a, b, c, d and f in name order, so e.txt and the
  // sub.xml directory produce no report.
  ASSERT_EQ(found.all().size(), 2u);
  EXPECT_EQ(found.all()[0]->name(), "A");
  EXPECT_EQ(found.all()[1]->name(), "B");
  EXPECT_EQ(found.find("11111111-2222-3333-4444-555555555555"), found.all()[0].get());
  // B has no guid, so its identity is kZeroObjId, yet find returns null: a zero identity is never
  // found.
  EXPECT_EQ(found.find(kZeroObjId), nullptr);
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_TRUE(reports[0].skipped.empty());
  EXPECT_FALSE(reports[2].skipped.empty()) << "unreadable file";
  EXPECT_EQ(reports[3].skipped, "no modbus_device element");
  EXPECT_EQ(reports[4].skipped, "invalid device name \"bad name\"");

  const device_templates engineer = load_device_templates(folder.string(), true);
  // Engineer mode adds the two built-ins after the folder's two files, so DV110 ends up at index
  // 3.
  ASSERT_EQ(engineer.all().size(), 4u);
  EXPECT_EQ(engineer.all()[3]->name(), "DV110");
  // A missing folder gives an empty set rather than failing.
  EXPECT_EQ(load_device_templates((folder / "none").string(), false).all().size(), 0u);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kelm::mbopc
