/*
 * Checks read_template_file, which looks for the first element named modbus_device, ignoring case,
 * and reports found, no_template or unreadable along with the reader's error code. Elements with
 * other names are skipped, including "modbus_devices". A broken element after the device does not
 * matter, but an error before it or inside it makes the file unreadable and reports no device.
 */
#include <gtest/gtest.h>

#include <string>

#include "mbopc/xml/template_file.h"

namespace kelm::mbopc {
namespace {

TEST(TemplateFile, FirstModbusDeviceOnly) {
  const struct {
    const char* what;
    std::string input;
    template_file_status status;
    const char* device_name;  // "name" of the element found
    // xml_ok is expected for both found and no_template.
    int error_code;
  } cases[] = {
      {"empty file", "", template_file_status::no_template, nullptr, xml_ok},
      {"declaration only", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
       template_file_status::no_template, nullptr, xml_ok},
      {"other elements only", "<device name='x'/><modbus_devices/>",
       template_file_status::no_template, nullptr, xml_ok},
      {"one device", "<modbus_device name='a'><variable name='v'/></modbus_device>",
       template_file_status::found, "a", xml_ok},
      {"two devices give the first",
       "<modbus_device name='first'/>\n<modbus_device name='second'/>", template_file_status::found,
       "first", xml_ok},
      {"name without regard to case, other elements skipped",
       "<?xml version='1.0'?><readme>text</readme><MODBUS_Device name='b'/>",
       template_file_status::found, "b", xml_ok},
      {"a broken element after the device does not matter",
       "<modbus_device name='c'/><variable name='x'></group>", template_file_status::found, "c",
       xml_ok},
      {"a broken element before the device spoils the file", "<readme><modbus_device name='d'/>",
       template_file_status::unreadable, nullptr, xml_error_missing_end_tag},
      {"a broken device spoils the file", "<modbus_device name='e'><variable></modbus_device>",
       template_file_status::unreadable, nullptr, xml_error_mismatched_end_tag},
      {"Windows-1251 texts",
       "<?xml version='1.0' encoding='CP1251'?><modbus_device name='\xc4\xc2'/>",
       template_file_status::found, "ДВ", xml_ok},
  };
  for (const auto& c : cases) {
    // The file is read from memory as a string, so encoding detection works the same way it does
    // for read_xml_document.
    const template_file file = read_template_file(c.input);
    EXPECT_EQ(file.status, c.status) << c.what;
    EXPECT_EQ(file.error.code, c.error_code) << c.what;
    // Only rows with status found name a device. In the other rows device_name is null, so the
    // attribute check is skipped.
    if (c.device_name) {
      ASSERT_NE(file.device.find_attribute("name"), nullptr) << c.what;
      EXPECT_EQ(*file.device.find_attribute("name"), c.device_name) << c.what;
    }
  }
}

}  // namespace
}  // namespace kelm::mbopc
