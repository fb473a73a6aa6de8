#pragma once
// The configuration as the main window lists it: the controller at the
// root, its modules and submodules below, and under each module the
// parameters a user may see, each row with six column texts (name, value,
// default, minimal, maximal, comment). Plain C++: the Qt model shows it,
// the rules live here. Edits change only the value bytes of the parameter
// entries in the configuration file they were built from.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cfgstudio/description/catalogue.h"
#include "cfgstudio/model/config_file.h"

namespace kelm::cfgstudio::ui {

namespace tree_texts {
inline constexpr std::string_view kColumns[6] = {
    "Описание", "Значение", "Значение по умолчанию", "Минимальное", "Максимальное", "Коментарии"};
inline constexpr std::string_view kNoModule = "Не найден модуль id=%d";
inline constexpr std::string_view kNoParameter =
    "Не найдено описание параметра c идентификатором %d !";
inline constexpr std::string_view kBadConstants = "Ошибка описания модуля констант.";
inline constexpr std::string_view kNoDefaultSymbol = "Ошибка2";
inline constexpr std::string_view kUnnamedConstant = "Значение %d";
}  // namespace tree_texts

inline constexpr int kColumnCount = 6;
inline constexpr int kValueColumn = 1;
inline constexpr std::uint32_t kConstantsLabelId = 1620;

enum class NodeKind { Root, Module, Parameter, Constants };
enum class EditorKind { None, Text, Switch, Symbols };
enum class SortMark { None, Ascending, Descending };

struct TreeNode {
  NodeKind kind = NodeKind::Module;
  int record = 0;  // index in the configuration's record list
  int description =
      -1;              // module (root, module) or parameter (parameter, constants) in the catalogue
  int parameter = -1;  // entry in the record: -1 module, -2 constants item
  std::array<std::string, kColumnCount> texts;
  TreeNode* parent = nullptr;
  std::vector<std::unique_ptr<TreeNode>> children;

  int row() const;  // position among its parent's children
};

// Which records the tree lists at all: a record with parameter 1009 when it
// is switched on or lists a child; otherwise when one of its parameters has
// a Russian name in its module description, or it lists a child.
std::vector<bool> shownRecords(const model::ConfigFile& file,
                               const description::ModuleCatalogue& catalogue);

class ConfigTree {
 public:
  using MessageSink = std::function<void(const std::string& text)>;

  // Builds the tree; problems are reported through `messages` as they are
  // found. `file` and `catalogue` must outlive the tree.
  ConfigTree(model::ConfigFile& file, const description::ModuleCatalogue& catalogue,
             MessageSink messages);

  // Empty when the root record has no module description.
  const TreeNode* root() const { return root_.get(); }

  EditorKind editorFor(const TreeNode& node) const;
  // The list of a switch or symbolic parameter: the current text first,
  // then the other choices in the description's order.
  std::vector<std::string> choicesFor(const TreeNode& node) const;
  // Checks and stores a typed value; on failure says so and changes
  // nothing. True when the value was stored.
  bool commitText(TreeNode& node, std::string_view text);
  bool commitChoice(TreeNode& node, std::string_view choice);

  // A click on a column heading: ascending unless that column was sorted
  // ascending last, then every item's children reordered at every depth.
  SortMark sortBy(int column);
  SortMark mark(int column) const { return marks_[static_cast<std::size_t>(column)]; }

 private:
  int buildChildren(TreeNode& parent, int record, bool& stop);
  int buildRecord(TreeNode& parent, int record, bool& stop);
  void addParameters(TreeNode& module, int record, const description::ModuleDescription& m);
  void addConstants(TreeNode& parent, int record);
  int subtreeEnd(int record) const;
  const model::ConfigParameter* entryOf(const TreeNode& node) const;
  model::ConfigParameter* entryOf(const TreeNode& node);
  const description::ParameterDescription* descriptionOf(const TreeNode& node) const;
  void say(std::string_view format, int number);
  void refreshValue(TreeNode& node);

  model::ConfigFile& file_;
  const description::ModuleCatalogue& catalogue_;
  MessageSink messages_;
  std::vector<bool> shown_;
  std::unique_ptr<TreeNode> root_;
  int unnamedConstants_ = 0;
  std::array<SortMark, kColumnCount> marks_{};
};

}  // namespace kelm::cfgstudio::ui
