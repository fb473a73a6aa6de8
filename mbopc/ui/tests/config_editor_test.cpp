// The configuration window's rules without widgets: captions by selection,
// free COM ports, adding, deleting, the clipboard, duplicating variables,
// the hexadecimal filter and the about box's date.
#include "mbopc/ui/config_editor.h"

#include <gtest/gtest.h>

#include "mbopc/model/node_factory.h"
#include "mbopc/ui/about_text.h"
#include "mbopc/ui/window_texts.h"

namespace kelm::mbopc {
namespace {

// Collects the names of the node's direct children in order, so a test can compare a whole level
// at once.
std::vector<std::string> names(const config_node& node) {
  std::vector<std::string> out;
  for (const auto& c : node.children()) out.push_back(c->name());
  return out;
}

// COM1..COM4 exist on the computer.
struct EditorFixture : ::testing::Test {
  // Only 1 to 4 are present. Other numbers can still be used, but they are listed as absent.
  com_port_table table{{1, 2, 3, 4}};
  config_node root;
  // All the helpers below go through this editor, so each test sees the same tree that the editor
  // changes.
  config_editor editor{root, table, {}};
  std::string error;

  // Adds a port at the root and fails the test when the editor returns none.
  ser_port& port() {
    ser_port* p = editor.add_port();
    EXPECT_NE(p, nullptr);
    return *p;
  }
  // When the editor refuses, error receives its message.
  modbus_device& device(ser_port& on) {
    modbus_device* d = editor.add_device(&on, error);
    EXPECT_NE(d, nullptr);
    return *d;
  }
  modbus_variable& variable(config_node& in) {
    modbus_variable* v = editor.add_variable(&in);
    EXPECT_NE(v, nullptr);
    return *v;
  }
};

using ConfigEditor = EditorFixture;

// Each add takes the next free number, COM1, COM2 and so on, while the add action stays shown.
// Once all 32 are used, the action is hidden and add_port returns nullptr.
TEST_F(ConfigEditor, PortsTakeTheLowestFreeComNumberUntilAll32AreUsed) {
  for (int n = 1; n <= com_table_size; ++n) {
    EXPECT_TRUE(actions_for(nullptr, table).add_shown) << n;
    EXPECT_EQ(port().name(), "COM" + std::to_string(n));
  }
  EXPECT_FALSE(actions_for(nullptr, table).add_shown);
  EXPECT_FALSE(any_com_free(table));
  EXPECT_EQ(editor.add_port(), nullptr);
  EXPECT_EQ(root.children().size(), 32u);

  // Deleting COM3 gives its number back to the next new port.
  editor.remove(*root.children()[2]);
  EXPECT_TRUE(actions_for(nullptr, table).add_shown);
  EXPECT_EQ(port().name(), "COM3");
}

TEST_F(ConfigEditor, PortChoicesAreTheFreeNumbersAndTheOwnOneMarkingAbsentPorts) {
  ser_port& com1 = port();
  ser_port& com2 = port();
  const std::vector<com_choice> choices = port_choices(table, com2.com_number());
  // These are COM2's choices. All 32 numbers minus COM1, which is taken, gives 31, starting with
  // COM2's own number. Index 3 is COM5 because COM1 is skipped. Numbers from 5 on are not present,
  // so they carry the absent mark.
  ASSERT_EQ(choices.size(), 31u);  // every number but COM1's
  EXPECT_EQ(choices[0].label, "COM2");
  EXPECT_EQ(choices[1].label, "COM3");
  EXPECT_EQ(choices[3].label, "COM5 (нет)");
  EXPECT_EQ(choices.back().label, "COM32 (нет)");
  // Moving a port gives its old number back and renames it.
  ASSERT_TRUE(com1.use_com(table, 7));
  EXPECT_EQ(com1.name(), "COM7");
  EXPECT_EQ(port().name(), "COM1");
  EXPECT_FALSE(com2.use_com(table, 7));
  EXPECT_EQ(com2.name(), "COM2");
}

TEST_F(ConfigEditor, ButtonsAndPageTitleFollowTheSelectionAndProtection) {
  ser_port& present = port();
  // A port made outside the editor and never given a number, used to check the absent-port title.
  ser_port absent = ser_port();  // never given a number: COM0 is not present
  modbus_device& dev = device(present);
  config_node* group = editor.add_group(&dev);
  ASSERT_NE(group, nullptr);
  modbus_variable& var = variable(*group);

  // Each case sets protection on one node, reads actions_for, and resets protection to 0 so the
  // cases stay independent. The expected values show that bit 1 hides add on a device and bit 4
  // hides delete.
  struct Case {
    const char* what;
    config_node* node;
    int protection;
    selection_actions want;
  };
  using namespace ui_text;
  const Case cases[] = {
      {"nothing", nullptr, 0, {kAddPort, kDeletePlain, kPageNone, true, false}},
      {"port", &present, 0, {kAddDevice, kDeletePort, kPagePort, true, true}},
      {"absent port", &absent, 0, {kAddDevice, kDeletePort, kPagePortAbsent, true, true}},
      {"locked port", &present, 4, {kAddDevice, kDeletePort, kPagePort, true, false}},
      {"device", &dev, 0, {kAddVariable, kDeleteDevice, kPageDevice, true, true}},
      {"device bit 1", &dev, 1, {kAddVariable, kDeleteDevice, kPageDevice, false, true}},
      {"device bit 4", &dev, 4, {kAddVariable, kDeleteDevice, kPageDevice, true, false}},
      {"group", group, 0, {kAddVariable, kDeleteGroup, kPageGroup, true, true}},
      {"group bit 4", group, 4, {kAddVariable, kDeleteGroup, kPageGroup, true, false}},
      {"variable", &var, 0, {kAddPlain, kDeleteVariable, kPageVariable, false, true}},
      {"variable bit 4", &var, 4, {kAddPlain, kDeleteVariable, kPageVariable, false, false}},
  };
  for (const Case& c : cases) {
    if (c.node) c.node->protection = c.protection;
    const selection_actions got = actions_for(c.node, table);
    EXPECT_EQ(got.add_caption, c.want.add_caption) << c.what;
    EXPECT_EQ(got.delete_caption, c.want.delete_caption) << c.what;
    EXPECT_EQ(got.page_title, c.want.page_title) << c.what;
    EXPECT_EQ(got.add_shown, c.want.add_shown) << c.what;
    EXPECT_EQ(got.delete_shown, c.want.delete_shown) << c.what;
    if (c.node) c.node->protection = 0;
  }
  // A group of a device that takes no children offers no add either.
  dev.protection = protect_no_children;
  EXPECT_FALSE(actions_for(group, table).add_shown);
  EXPECT_EQ(editor.add_variable(group), nullptr);
  EXPECT_EQ(editor.add_group(&dev), nullptr);
}

// A device is named with its address label, as in dev1(addr=0).
TEST_F(ConfigEditor, DeleteQuestionsNameTheNode) {
  ser_port& com = port();
  modbus_device& dev = device(com);
  config_node* group = editor.add_group(&dev);
  modbus_variable& var = variable(dev);
  EXPECT_EQ(delete_question(com), "Вы хотите удалить порт \"COM1\", продолжить?");
  EXPECT_EQ(delete_question(dev), "Вы хотите удалить прибор \"dev1(addr=0)\", продолжить?");
  EXPECT_EQ(delete_question(*group), "Вы хотите удалить группу \"group1\", продолжить?");
  EXPECT_EQ(delete_question(var), "Вы хотите удалить переменную \"var1\", продолжить?");
}

// The three devices take addresses 0, 1 and 2. remove returns the node to select next: the next
// sibling, else the previous one, else the parent. Removing b frees address 1, and once the port
// is empty the next device takes 0 again.
TEST_F(ConfigEditor, DeleteSelectsNextThenPreviousThenParentAndGivesAddressesBack) {
  ser_port& com = port();
  modbus_device& a = device(com);
  modbus_device& b = device(com);
  modbus_device& c = device(com);
  EXPECT_EQ(c.address, 2);
  EXPECT_EQ(editor.remove(b), &c);  // next sibling
  EXPECT_TRUE(com.address_free(1));
  EXPECT_EQ(editor.remove(c), &a);    // previous sibling
  EXPECT_EQ(editor.remove(a), &com);  // parent
  EXPECT_EQ(device(com).address, 0);
  EXPECT_TRUE(editor.changed());
}

// 256 devices fill addresses 0 to 255. The 257th is refused with the address-space message, and
// the port keeps 256 children.
TEST_F(ConfigEditor, FullAddressSpaceRefusesAnotherDevice) {
  ser_port& com = port();
  for (int i = 0; i < 256; ++i) device(com);
  EXPECT_EQ(editor.add_device(&com, error), nullptr);
  EXPECT_EQ(error, "Все адресное пространство MODBUS занято, прибор не добавлен");
  EXPECT_EQ(com.children().size(), 256u);

  // Neither a paste nor a template gets a device onto it.
  error.clear();
  // Pasting a copy onto the full port fails the same way and reports the same message.
  editor.copy(*com.children()[0]);
  EXPECT_EQ(editor.paste(&com, error), nullptr);
  EXPECT_EQ(error, kAddressSpaceFull);
  EXPECT_EQ(com.children().size(), 256u);
}

// dev carries an obj_id and protect_no_children, and both are expected on the pasted copies.
TEST_F(ConfigEditor, ADevicePastedTwiceGetsTwoAddressesAndTwoNames) {
  ser_port& com1 = port();
  ser_port& com2 = port();
  modbus_device& dev = device(com1);
  variable(dev);
  dev.obj_id = "0A0B0C0D-0000-0000-0000-000000000001";
  dev.protection = protect_no_children;
  editor.copy(dev);

  auto* first = dynamic_cast<modbus_device*>(editor.paste(&com1, error));
  // A paste onto a device is refused between the two good pastes, so the second paste still gets
  // the next address.
  EXPECT_EQ(editor.paste(&dev, error), nullptr);  // a device does not paste into a device
  auto* second = dynamic_cast<modbus_device*>(editor.paste(&com1, error));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // dev1 is taken, so the copies on com1 are named dev2 and dev3 and get the lowest free
  // addresses, 1 and 2.
  EXPECT_EQ(names(com1), (std::vector<std::string>{"dev1", "dev2", "dev3"}));
  EXPECT_EQ(first->address, 1);
  EXPECT_EQ(second->address, 2);
  // A copied device stays bound to what it came from.
  EXPECT_EQ(second->obj_id, dev.obj_id);
  EXPECT_EQ(second->protection, protect_no_children);
  EXPECT_EQ(names(*second), (std::vector<std::string>{"var1"}));

  // On another port it keeps its name and takes that port's lowest address.
  auto* third = dynamic_cast<modbus_device*>(editor.paste(&com2, error));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->name(), "dev1");
  EXPECT_EQ(third->address, 0);
  EXPECT_TRUE(error.empty());
}

TEST_F(ConfigEditor, CutDeviceMovesOnceAndGivesItsOldAddressBack) {
  ser_port& com1 = port();
  ser_port& com2 = port();
  modbus_device& keep = device(com2);
  modbus_device& dev = device(com1);
  // dev is placed at address 9 on com1, so the test can check that 9 is freed once the device
  // moves.
  dev.place_on_port(9);
  editor.cut(dev);
  ASSERT_EQ(editor.paste(&com2, error), &dev);
  EXPECT_EQ(dev.parent(), &com2);
  // Both devices were first on their ports and so were both named dev1. On com2 the moved one
  // takes address 1 and another name.
  EXPECT_EQ(dev.address, 1);  // keep holds 0
  EXPECT_NE(keep.name(), dev.name());
  EXPECT_TRUE(com1.address_free(9));
  EXPECT_TRUE(com1.children().empty());
  // A cut pastes only once: the clipboard is then empty and a second paste returns nullptr.
  EXPECT_EQ(editor.clipboard(), nullptr);
  EXPECT_EQ(editor.paste(&com1, error), nullptr);

  // Moved within its own port it keeps its address.
  editor.cut(keep);
  ASSERT_EQ(editor.paste(&com2, error), &keep);
  EXPECT_EQ(keep.address, 0);
  EXPECT_EQ(names(com2), (std::vector<std::string>{dev.name(), keep.name()}));
}

// A pasted group becomes a node of its own: protection is reset to 0 and the child's obj_id is
// zeroed. A pasted device keeps both.
TEST_F(ConfigEditor, PastedVariablesAndGroupsBecomeOwnNodesUnderTheTarget) {
  ser_port& com = port();
  modbus_device& a = device(com);
  modbus_device& b = device(com);
  config_node* group = editor.add_group(&a);
  modbus_variable& inner = variable(*group);
  inner.protection = protect_template_child;
  inner.obj_id = "0A0B0C0D-0000-0000-0000-000000000002";
  modbus_variable& target = variable(b);

  editor.copy(*group);
  config_node* pasted = editor.paste(&b, error);
  ASSERT_NE(pasted, nullptr);
  EXPECT_EQ(pasted->name(), "group1");
  EXPECT_EQ(pasted->protection, 0);
  ASSERT_EQ(pasted->children().size(), 1u);
  EXPECT_EQ(pasted->children()[0]->protection, 0);
  EXPECT_TRUE(is_zero_obj_id(pasted->children()[0]->obj_id));
  // A group into a group is refused; a second copy takes a new name.
  EXPECT_EQ(editor.paste(pasted, error), nullptr);
  EXPECT_EQ(editor.paste(&b, error)->name(), "group2");

  // A variable pasted on a variable goes to that variable's parent, under a
  // new name when its own is taken there.
  editor.copy(target);
  // target is a variable, so the copy goes into its parent b. The copy gets another name because
  // target's name is taken there.
  config_node* twin = editor.paste(&target, error);
  ASSERT_NE(twin, nullptr);
  EXPECT_EQ(twin->parent(), &b);
  EXPECT_NE(twin->name(), target.name());
}

// model is a template device with an obj_id, protection, a delay and one child.
// add_template_device copies all of these onto the port.
TEST_F(ConfigEditor, StandardDevicesStayBoundToTheirTemplate) {
  modbus_device model;
  model.set_template_name("DV105");
  model.obj_id = "0A0B0C0D-0000-0000-0000-000000000003";
  model.protection = protect_no_children;
  model.delay = 70;
  auto inner = std::make_unique<modbus_variable>();
  inner->set_template_name("r.oe");
  inner->protection = protect_template_child;
  model.add_child(std::move(inner));

  ser_port& com = port();
  // This device holds address 0, so the template devices get 1 and then 2.
  device(com);  // address 0 is taken
  modbus_device* first = editor.add_template_device(&com, model, error);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name(), "DV105");
  EXPECT_EQ(first->obj_id, model.obj_id);
  EXPECT_EQ(first->protection, protect_no_children);
  EXPECT_EQ(first->delay, 70);
  EXPECT_EQ(first->address, 1);
  ASSERT_EQ(first->children().size(), 1u);
  EXPECT_EQ(first->children()[0]->name(), "r.oe");
  // The name is taken the second time: the port's pattern names it.
  modbus_device* second = editor.add_template_device(&com, model, error);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->address, 2);
  EXPECT_NE(second->name(), "DV105");
  // Without a port the call returns nullptr and leaves error empty.
  EXPECT_EQ(editor.add_template_device(nullptr, model, error), nullptr);
  EXPECT_TRUE(error.empty());
}

// Once the group is cut, pasting it into itself is refused, while its device is still a valid
// target. Removing the device, which holds the cut node, empties the clipboard.
TEST_F(ConfigEditor, ANodeCannotBeMovedIntoItsOwnSubtreeAndDeletingItClearsTheCut) {
  ser_port& com = port();
  modbus_device& dev = device(com);
  config_node* group = editor.add_group(&dev);
  editor.cut(*group);
  EXPECT_FALSE(editor.can_paste(group));
  EXPECT_EQ(editor.paste(group, error), nullptr);
  EXPECT_TRUE(editor.can_paste(&dev));
  editor.remove(dev);
  EXPECT_EQ(editor.clipboard(), nullptr);
}

// Each case builds its own tree with a source "src" in a group and puts the taken names directly
// on the device. Taken names are skipped. With start "var3", step 2 and var3 taken, the copies are
// var5, var7 and var9. With start "  a7 " the text is trimmed and a7 itself is used, then a17.
TEST_F(ConfigEditor, DuplicateNamesSkipTakenNamesAndStepTheAddresses) {
  struct Case {
    const char* start;
    int step;
    int copies;
    std::vector<std::string> taken;  // besides the source "src"
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"var3", 2, 3, {"var3"}, {"var5", "var7", "var9"}},
      {"var3", 2, 2, {"var3", "var5"}, {"var7", "var9"}},
      {"temp", 1, 2, {}, {"temp1", "temp2"}},
      {"x0", 1, 2, {"x1"}, {"x2", "x3"}},
      {"  a7 ", 10, 2, {}, {"a7", "a17"}},
      {"42", 1, 1, {}, {"42"}},
  };
  for (const Case& c : cases) {
    // The table outlives the tree whose ports hold its numbers.
    com_port_table own_table{{1}};
    config_node tree;
    config_editor e{tree, own_table, {}};
    ser_port* com = e.add_port();
    modbus_device* dev = e.add_device(com, error);
    config_node* group = e.add_group(dev);
    modbus_variable* source = e.add_variable(group);
    source->set_name("src");
    source->read_func = 3;
    // Taken names are added on the device, the level where the copies land, so they clash with the
    // candidate names.
    for (const std::string& name : c.taken) e.add_variable(dev)->set_name(name);
    const std::size_t before = dev->children().size();

    duplicate_request r;
    r.start_name = c.start;
    r.name_step = c.step;
    r.copies = c.copies;
    r.read_start = 0x10;
    r.read_step = 2;
    r.write_start = 0x20;
    r.write_step = 3;
    // Copy i gets read offset 0x10 + 2i and write offset 0x20 + 3i, so copy 2 has 0x14 and 0x26.
    // Copies land on the device, not in the source's group, and keep read_func.
    const std::vector<modbus_variable*> made = e.duplicate(*source, r, error);
    EXPECT_TRUE(error.empty()) << c.start << ": " << error;
    std::vector<std::string> got;
    for (std::size_t i = 0; i < made.size(); ++i) {
      got.push_back(made[i]->name());
      EXPECT_EQ(made[i]->parent(), dev) << c.start;  // the device, not the group
      EXPECT_EQ(made[i]->read_offset, 0x10 + 2 * static_cast<int>(i)) << c.start;
      EXPECT_EQ(made[i]->write_offset, 0x20 + 3 * static_cast<int>(i)) << c.start;
      EXPECT_EQ(made[i]->read_func, 3) << c.start;
    }
    EXPECT_EQ(got, c.want) << c.start;
    EXPECT_EQ(dev->children().size(), before + c.want.size()) << c.start;
  }
}

// Each request breaks at least one rule, and no copy is made on any failure.
TEST_F(ConfigEditor, DuplicateChecksComeInOrderAndChangeNothing) {
  struct Case {
    duplicate_request r;
    const char* want;
  };
  const auto request = [](int rs, int rstep, int ws, int wstep, const char* name, int copies) {
    duplicate_request r;
    r.read_start = rs;
    r.read_step = rstep;
    r.write_start = ws;
    r.write_step = wstep;
    r.start_name = name;
    r.copies = copies;
    return r;
  };
  using namespace ui_text;
  // The cases follow the check order: read start, write start, read step, write step, empty name,
  // bad name. When a request breaks several rules, only the earliest message is given. The first
  // case, with both starts at 0x10000, reports the read start.
  const Case cases[] = {
      {request(0x10000, 1, 0x10000, 1, "", 1), kBadReadStart},
      {request(0, 1, 0x10000, 1, "", 1), kBadWriteStart},
      {request(0xFFFF, 2, 0x10000, 1, "v1", 1), kBadWriteStart},
      {request(0xFFFF, 2, 0, 1, "v1", 1), kBadReadStep},
      {request(0, 100, 0xFFF0, 0x11, "v1", 1), kBadWriteStep},
      {request(0, 1, 0, 1, "   ", 1), kEmptyName},
      {request(0, 1, 0, 1, "bad name1", 1), kBadName},
  };
  ser_port& com = port();
  modbus_device& dev = device(com);
  modbus_variable& source = variable(dev);
  for (const Case& c : cases) {
    error.clear();
    EXPECT_TRUE(editor.duplicate(source, c.r, error).empty());
    EXPECT_EQ(error, c.want) << c.r.start_name;
    EXPECT_EQ(dev.children().size(), 1u);
  }
  // The last copy may reach the top address exactly.
  error.clear();
  // 0xFFFE with step 1 over 2 copies puts the second copy at 0xFFFF, the top address, and is
  // accepted.
  EXPECT_EQ(editor.duplicate(source, request(0xFFFE, 1, 0, 1, "v1", 2), error).size(), 2u);
  EXPECT_EQ(error, "");
}

// Non-hex characters are dropped rather than ending the text: "0x1f" keeps 0, 1 and f, and "-5 "
// keeps only 5.
TEST(HexFilter, KeepsOnlyHexadecimalDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"12x4", "124"}, {"", ""}, {"zz", ""}, {"aF09", "aF09"}, {"0x1f", "01f"}, {"-5 ", "5"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(hex_digits_only(in), want) << in;
}

// A known month abbreviation becomes its Russian genitive name, and the day loses its padding
// space. An unknown month or unparsable text comes back unchanged.
TEST(AboutText, BuildDateInRussian) {
  const std::pair<const char*, const char*> cases[] = {
      {"Dec 14 2026", "14 декабря 2026"},
      {"Mar  3 2025", "3 марта 2025"},
      {"May 31 2024", "31 мая 2024"},
      {"Foo 14 2026", "Foo 14 2026"},
      {"garbage", "garbage"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(russian_build_date(in), want) << in;
  // rfind with position 0 finds the text only at the start, so this checks that the about text
  // begins with the product line and version.
  EXPECT_EQ(about_text().rfind("OPC Сервер для приборов ModBus ASCII/RTU\nВерсия 3.2.1.0\n", 0),
            0u);
}

}  // namespace
}  // namespace kelm::mbopc
