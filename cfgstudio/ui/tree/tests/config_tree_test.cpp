// The configuration tree over the fixture target and small made-up
// configurations: what is listed, the messages, edits within the limits
// shown in the row, the sort cycle and the names of constants records.
#include <gtest/gtest.h>

#include "cfgstudio/description/catalogue_loader.h"
#include "cfgstudio/testdata/prg_builder.h"
#include "cfgstudio/ui/tree/config_tree.h"
#include "platform/text/codepage.h"

namespace kelm::cfgstudio::ui {
namespace {

using testdata::le;
using testdata::PrgParameter;
using testdata::PrgRecord;

// Builds a record of the given type with the given parameters and no children. Tests that need
// children assign them to the returned record's children afterwards.
PrgRecord rec(std::uint32_t typeId, std::vector<PrgParameter> parameters = {}) {
  PrgRecord r;
  r.typeId = typeId;
  r.parameters = std::move(parameters);
  return r;
}

// Serializes the record tree with the test builder, using empty surrounding texts and the size the
// builder expects, then reads it back through the real reader. A failed read fails the test
// through EXPECT, but the test keeps running with an empty ConfigFile.
model::ConfigFile readPrg(const PrgRecord& root) {
  const std::string bytes = testdata::buildPrg("", root, "", testdata::expectedSize(root));
  model::ReadResult r = model::readConfigFile(bytes);
  EXPECT_TRUE(r.file.has_value());
  return r.file ? std::move(*r.file) : model::ConfigFile{};
}

// A load that does not end in Loaded fails the test, yet whatever the catalogue received is still
// returned.
description::ModuleCatalogue fixtureCatalogue() {
  description::ModuleCatalogue c;
  EXPECT_EQ(description::loadCatalogue(testdata::fixtureTargetFolder(), c, {}),
            description::LoadResult::Loaded);
  return c;
}

// A catalogue made in place: modules with parameter references (Russian
// name, visible) and parameters with limits.
description::ModuleDescription module(int id, std::string name,
                                      std::vector<description::ParameterReference> refs = {}) {
  // The module's name is always "M" followed by the id. The constants test expects that text,
  // "M600", in the last column of its row.
  description::ModuleDescription m;
  m.id = id;
  m.name = "M" + std::to_string(id);
  m.russianName = std::move(name);
  m.parameters = std::move(refs);
  return m;
}
description::ParameterReference ref(std::string russian, bool visible = true) {
  description::ParameterReference r;
  r.russianName = std::move(russian);
  r.visible = visible;
  return r;
}
// Empty limit texts are passed through as they are. The one-byte test shows that, without limits,
// an out-of-range number is still stored.
description::ParameterDescription parameter(int id, std::string min = "", std::string max = "") {
  description::ParameterDescription p;
  p.id = id;
  p.min = std::move(min);
  p.max = std::move(max);
  return p;
}

// The file, the catalogue and the message list live next to the tree because the tree is handed
// references to the first two and a pointer for the third. The whole bundle sits behind a
// unique_ptr, so returning it keeps those addresses valid.
struct Built {
  model::ConfigFile file;
  description::ModuleCatalogue catalogue;
  std::vector<std::string> messages;
  std::unique_ptr<ConfigTree> tree;
};

std::unique_ptr<Built> build(const PrgRecord& root, description::ModuleCatalogue catalogue) {
  auto b = std::make_unique<Built>();
  b->file = readPrg(root);
  b->catalogue = std::move(catalogue);
  // The tree is made only after the file and catalogue are in place. Its callback appends every
  // reported message to the bundle's list through the captured raw pointer.
  b->tree = std::make_unique<ConfigTree>(
      b->file, b->catalogue, [p = b.get()](const std::string& m) { p->messages.push_back(m); });
  return b;
}

// Lists the first-column texts of the direct children in their current order. The sort test
// compares this list after every click.
std::vector<std::string> names(const TreeNode& node) {
  std::vector<std::string> out;
  for (const auto& c : node.children) out.push_back(c->texts[0]);
  return out;
}

// Returns the first direct child whose first text equals the name, or nullptr when there is none.
const TreeNode* child(const TreeNode& node, const std::string& name) {
  for (const auto& c : node.children) {
    if (c->texts[0] == name) return c.get();
  }
  return nullptr;
}

TEST(ConfigTree, ListsTheFixtureAsUsersSeeIt) {
  auto b = build(testdata::fixtureConfiguration(), fixtureCatalogue());
  // The fixture must build without a single message.
  EXPECT_TRUE(b->messages.empty());
  const TreeNode* root = b->tree->root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->texts[0], "Контроллер КТР720");
  EXPECT_EQ(root->texts[5], "Центральный модуль");
  // The relay module is switched off and has no children: not listed.
  EXPECT_EQ(names(*root),
            (std::vector<std::string>{"Время цикла, мс", "Имя станции", "Режим работы", "Смещение",
                                      "Аналоговый ввод"}));
  // Column 0 holds the name, 1 the value, 2 the default, 3 and 4 the lower and upper limits, and 5
  // the description. "Смещение" has limits but its editor is None, so a row can show limits and
  // still be read-only.
  struct Row {
    const char* name;
    std::array<std::string, 6> texts;
    EditorKind editor;
  };
  const Row rows[] = {
      {"Время цикла, мс",
       {"Время цикла, мс", "100", "50", "10", "1000", "Период опроса модулей"},
       EditorKind::Text},
      {"Имя станции", {"Имя станции", "PLC-1", "PLC", "", "", ""}, EditorKind::Text},
      {"Режим работы", {"Режим работы", "Работа", "Стоп", "", "", ""}, EditorKind::Symbols},
      {"Смещение", {"Смещение", "-5", "0", "-100", "100", ""}, EditorKind::None},  // read-only
  };
  // Streaming the row name into each check makes a failure say which row it was.
  for (const Row& row : rows) {
    const TreeNode* n = child(*root, row.name);
    ASSERT_NE(n, nullptr) << row.name;
    EXPECT_EQ(n->texts, row.texts) << row.name;
    EXPECT_EQ(b->tree->editorFor(*n), row.editor) << row.name;
  }
  const TreeNode* analog = child(*root, "Аналоговый ввод");
  ASSERT_NE(analog, nullptr);
  // Parameter 1009 and the invisible reference stay out.
  EXPECT_EQ(names(*analog), (std::vector<std::string>{"Фильтр", "Масштаб", "Сигнализация",
                                                      "Фильтр аналогового ввода"}));
  // A switch shows its value and its default as choice texts. choicesFor offers exactly those two
  // texts, "Выкл" first.
  const TreeNode* alarm = child(*analog, "Сигнализация");
  EXPECT_EQ(alarm->texts[1], "Выкл");
  EXPECT_EQ(alarm->texts[2], "Вкл");
  EXPECT_EQ(b->tree->editorFor(*alarm), EditorKind::Switch);
  EXPECT_EQ(b->tree->choicesFor(*alarm), (std::vector<std::string>{"Выкл", "Вкл"}));
  // A floating-point value is shown with six decimals, so 1.5 reads "1.500000".
  EXPECT_EQ(child(*analog, "Масштаб")->texts[1], "1.500000");
  EXPECT_EQ(b->tree->editorFor(*child(*analog, "Фильтр аналогового ввода")), EditorKind::None);
  EXPECT_EQ(b->tree->choicesFor(*child(*root, "Режим работы")),
            (std::vector<std::string>{"Работа", "Стоп"}));
}

// The records off and offAlone are identical except that off has a child. Only off is listed,
// because offAlone has nothing listed under it. unnamed drops out as well, because its only
// parameter pairs with a reference that has no Russian name.
TEST(ConfigTree, ShowsSwitchedOffModulesOnlyForTheirListedChildren) {
  description::ModuleCatalogue c;
  c.modules = {module(1, "Контроллер"), module(2, "Выключенный", {ref(""), ref("Период")}),
               module(3, "Дочерний", {ref("Уставка")}), module(4, "Безымянный", {ref("")})};
  c.parameters = {parameter(1009), parameter(10)};
  PrgRecord root = rec(1, {});
  // Parameters pair with the module's references by position, so 1009 takes the nameless reference
  // and 10 takes "Период".
  PrgRecord off = rec(2, {{1009, 0, le(0, 1)}, {10, 4, le(7, 4)}});
  off.children = {rec(3, {{10, 4, le(1, 4)}})};
  PrgRecord offAlone = rec(2, {{1009, 0, le(0, 1)}, {10, 4, le(7, 4)}});
  // No parameter with a Russian name and no listed child.
  PrgRecord unnamed = rec(4, {{10, 4, le(1, 4)}});
  root.children = {off, offAlone, unnamed};
  auto b = build(root, c);
  ASSERT_NE(b->tree->root(), nullptr);
  // Only one "Выключенный" row appears even though two such records sit under the root.
  EXPECT_EQ(names(*b->tree->root()), (std::vector<std::string>{"Выключенный"}));
  // Listed for its child, without its own parameters.
  EXPECT_EQ(names(*b->tree->root()->children[0]), (std::vector<std::string>{"Дочерний"}));
  EXPECT_EQ(names(*b->tree->root()->children[0]->children[0]),
            (std::vector<std::string>{"Уставка"}));
}

// The parameters of known pair with "Видимый", the hidden "Скрытый", the nameless reference and
// "Чужой". Only the first is listed. Parameter 77 has no description and so yields the first
// message.
TEST(ConfigTree, ReportsWhatItCannotList) {
  description::ModuleCatalogue c;
  c.modules = {module(1, "Контроллер"),
               module(2, "Модуль", {ref("Видимый"), ref("Скрытый", false), ref(""), ref("Чужой")})};
  c.parameters = {parameter(10)};
  PrgRecord root = rec(1, {});
  PrgRecord known =
      rec(2, {{10, 4, le(1, 4)}, {10, 4, le(2, 4)}, {10, 4, le(3, 4)}, {77, 4, le(4, 4)}});
  PrgRecord unknown = rec(999, {{10, 4, le(1, 4)}});
  PrgRecord after = rec(2, {{10, 4, le(5, 4)}});
  root.children = {known, unknown, after};
  auto b = build(root, c);
  // Exactly two messages are expected, in this order. The record after the unknown module adds
  // none.
  EXPECT_EQ(b->messages,
            (std::vector<std::string>{"Не найдено описание параметра c идентификатором 77 !",
                                      "Не найден модуль id=999"}));
  // The build stops at the unknown module: the record after it is missing.
  ASSERT_EQ(names(*b->tree->root()), (std::vector<std::string>{"Модуль"}));
  EXPECT_EQ(names(*b->tree->root()->children[0]), (std::vector<std::string>{"Видимый"}));
  // Nothing listed or not, an unedited configuration writes back unchanged.
  const std::string before = model::writeConfigFile(readPrg(root));
  EXPECT_EQ(model::writeConfigFile(b->file), before);
}

TEST(ConfigTree, EditsWithinTheLimitsOfTheirRow) {
  auto b = build(testdata::fixtureConfiguration(), fixtureCatalogue());
  // root() and child() hand out const nodes, while commitText and commitChoice take mutable ones,
  // hence the const_cast.
  TreeNode& root = const_cast<TreeNode&>(*b->tree->root());
  TreeNode& cycle = const_cast<TreeNode&>(*child(root, "Время цикла, мс"));
  TreeNode& station = const_cast<TreeNode&>(*child(root, "Имя станции"));
  TreeNode& mode = const_cast<TreeNode&>(*child(root, "Режим работы"));
  TreeNode& filter = const_cast<TreeNode&>(*child(*child(root, "Аналоговый ввод"), "Фильтр"));
  // A reference into the tree's own file, so the checks below see the bytes that the commits
  // wrote.
  const auto& records = b->file.records;
  struct Edit {
    TreeNode* node;
    const char* text;
    bool stored;
    const char* shown;
  };
  // The edits run in order, and each expected shown text is what remains after the last accepted
  // edit. " 250 " is trimmed and stored as 250. "5", "1001" and "12a" are then refused and the row
  // keeps showing "250".
  const Edit edits[] = {
      {&cycle, " 250 ", true, "250"}, {&cycle, "5", false, "250"},  // below Minimal 10
      {&cycle, "1001", false, "250"},                               // above Maximal 1000
      {&cycle, "12a", false, "250"},  {&filter, "255", true, "255"},
      {&filter, "256", false, "255"}, {&station, "Станция 2", true, "Станция 2"},
  };
  for (const Edit& e : edits) {
    // Clearing the list before each edit ties every message to its own edit. A refused edit must
    // produce exactly one message, and an accepted one none.
    b->messages.clear();
    EXPECT_EQ(b->tree->commitText(*e.node, e.text), e.stored) << e.text;
    EXPECT_EQ(e.node->texts[1], e.shown) << e.text;
    EXPECT_EQ(b->messages, e.stored ? std::vector<std::string>{}
                                    : std::vector<std::string>{"Значение параметра не корректно!"})
        << e.text;
  }
  // 250 is stored little-endian in the parameter's four bytes: {250, 0, 0, 0}.
  EXPECT_EQ(records[0].parameters[0].value, (model::Bytes{250, 0, 0, 0}));
  EXPECT_EQ(records[1].parameters[1].value, (model::Bytes{255}));
  // "Станция 2" in Windows-1251 with its zero byte.
  EXPECT_EQ(records[0].parameters[1].value.size(), 10u);
  // Choosing the symbolic text "Стоп" stores the single byte 0 and shows the chosen text.
  EXPECT_TRUE(b->tree->commitChoice(mode, "Стоп"));
  EXPECT_EQ(mode.texts[1], "Стоп");
  EXPECT_EQ(records[0].parameters[2].value, (model::Bytes{0}));
  // A read-only entry takes nothing.
  TreeNode& offset = const_cast<TreeNode&>(*child(root, "Смещение"));
  // The read-only row refuses the text, and its bytes stay {0xFB, 0xFF}. Read little-endian, that
  // is 0xFFFB, which is -5 as a signed 16-bit value and matches the "-5" shown in the row.
  EXPECT_FALSE(b->tree->commitText(offset, "1"));
  EXPECT_EQ(records[0].parameters[3].value, (model::Bytes{0xFB, 0xFF}));
}

TEST(ConfigTree, OneByteValuesShowWhatIsStored) {
  description::ModuleCatalogue c;
  c.modules = {module(1, "Контроллер", {ref("Байт")})};
  c.parameters = {parameter(10)};
  auto b = build(rec(1, {{10, 2, le(5, 1)}}), c);
  TreeNode& byte = const_cast<TreeNode&>(*b->tree->root()->children[0]);
  // With no limits, 300 goes into a one-byte value as 300 − 256 = 44. The row then shows the
  // stored 44, not the typed 300.
  EXPECT_TRUE(b->tree->commitText(byte, "300"));
  EXPECT_EQ(b->file.records[0].parameters[0].value, (model::Bytes{44}));
  EXPECT_EQ(byte.texts[1], "44");
}

TEST(ConfigTree, SortsAscendingDescendingAscending) {
  description::ModuleCatalogue c;
  c.modules = {module(1, "Контроллер"), module(2, "Модуль 10", {ref("x")}),
               module(3, "Модуль 2", {ref("x")}), module(4, "модуль", {ref("x")}),
               module(5, "Модуль", {ref("x")})};
  c.parameters = {parameter(10)};
  PrgRecord root = rec(1, {});
  // Children are added as 2, 3, 4, 5, that is "Модуль 10", "Модуль 2", "модуль", "Модуль", so the
  // starting order is unsorted. Each child gets its own listed parameter "x" so that it appears in
  // the tree.
  for (std::uint32_t id : {2u, 3u, 4u, 5u}) root.children.push_back(rec(id, {{10, 4, le(id, 4)}}));
  auto b = build(root, c);
  // The expected ascending order compares the embedded numbers as numbers (2 before 10) and puts
  // the capital "М" before the small "м".
  const std::vector<std::string> ascending{"Модуль", "Модуль 2", "Модуль 10", "модуль"};
  const std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
  struct Click {
    int column;
    SortMark mark;
    std::vector<std::string> order;
  };
  // Clicking the same heading again alternates between ascending and descending. Clicking a new
  // heading starts ascending. Only the clicked column carries a mark; every other column reads
  // None.
  const Click clicks[] = {
      {0, SortMark::Ascending, ascending},
      {0, SortMark::Descending, descending},
      {0, SortMark::Ascending, ascending},
      {0, SortMark::Descending, descending},
      // Another heading after a descending sort starts ascending; module
      // rows have no value, so equal texts keep their order.
      {1, SortMark::Ascending, descending},
      {0, SortMark::Ascending, ascending},
  };
  for (const Click& click : clicks) {
    EXPECT_EQ(b->tree->sortBy(click.column), click.mark);
    EXPECT_EQ(names(*b->tree->root()), click.order);
    for (int col = 0; col < kColumnCount; ++col) {
      EXPECT_EQ(b->tree->mark(col), col == click.column ? click.mark : SortMark::None);
    }
  }
}

// The constants module has a single nameless reference whose default, "7", becomes the default
// column of every constants row.
TEST(ConfigTree, NamesConstantsRecordsByLabelOrNumber) {
  description::ModuleCatalogue c;
  description::ModuleDescription constants = module(600, "Константы", {ref("")});
  constants.parameters[0].defaultValue = "7";
  c.modules = {module(1, "Контроллер"), constants};
  c.parameters = {parameter(30, "0", "99"), parameter(1620)};
  const auto constant = [](std::string label, std::uint32_t value) {
    return rec(600,
               {{30, 4, le(value, 4)},
                {1620, 8, testdata::textValue(text::fromUtf8(label, text::Codepage::Cp1251))}});
  };
  PrgRecord root = rec(1, {});
  // The records carry the labels empty, "  Уставка ", all blanks, and a record of type 601. A
  // blank label falls back to "Значение" with a counter that here counts only the unlabeled
  // records, so the first and third records become 1 and 2. The label itself is trimmed. The 601
  // record adds no row.
  root.children = {constant("", 1), constant("  Уставка ", 2), constant("   ", 3),
                   rec(601, {{30, 4, le(4, 4)}})};
  auto b = build(root, c);
  EXPECT_EQ(b->messages, (std::vector<std::string>{"Ошибка описания модуля констант."}));
  EXPECT_EQ(names(*b->tree->root()),
            (std::vector<std::string>{"Значение 1", "Уставка", "Значение 2"}));
  TreeNode& first = const_cast<TreeNode&>(*b->tree->root()->children[0]);
  // The row shows value 1, default 7, limits 0 and 99 from parameter 30, and the module name
  // "M600".
  EXPECT_EQ(first.texts, (std::array<std::string, 6>{"Значение 1", "1", "7", "0", "99", "M600"}));
  EXPECT_EQ(b->tree->editorFor(first), EditorKind::Text);
  // 100 exceeds the limit of 99 and is refused, while 42 is stored. records[1] is the first child
  // record after the root.
  EXPECT_FALSE(b->tree->commitText(first, "100"));
  EXPECT_TRUE(b->tree->commitText(first, "42"));
  EXPECT_EQ(b->file.records[1].parameters[0].value, (model::Bytes{42, 0, 0, 0}));
}

}  // namespace
}  // namespace kelm::cfgstudio::ui
