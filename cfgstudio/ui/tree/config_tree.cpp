/*
 * Turns a configuration's flat record list into a tree of rows, using a module catalogue. Records
 * are laid out depth first: each record is followed by the subtrees of its childCount children, so
 * every walk here moves by index and skips a whole subtree at once. The constructor first computes
 * which records are shown with shownRecords. It then builds the root from record 0, module rows
 * through buildRecord and buildChildren, and parameter and constants rows through addParameters
 * and addConstants. An edit goes from editorFor to commitText or commitChoice, which write into
 * the file's parameter and refresh the value column. sortBy reorders rows at every depth.
 */
#include "cfgstudio/ui/tree/config_tree.h"

#include <algorithm>
#include <utility>

#include "cfgstudio/description/scanner_state.h"
#include "cfgstudio/model/value_text.h"
#include "cfgstudio/ui/tree/name_order.h"
#include "platform/text/codepage.h"

namespace kelm::cfgstudio::ui {
namespace {

using description::ModuleCatalogue;
using description::ModuleDescription;
using model::ConfigFile;
using model::ConfigRecord;

// Records whose type id falls in this range become constants items rather than module rows.
bool isConstantsType(std::uint32_t typeId) {
  return typeId >= 600 && typeId <= 602;
}

// Null when the catalogue has no description for the record's type.
const ModuleDescription* moduleFor(const ConfigRecord& r, const ModuleCatalogue& c) {
  const int at = c.findModule(static_cast<int>(r.typeId()));
  return at < 0 ? nullptr : &c.modules[static_cast<std::size_t>(at)];
}

// The Russian name is preferred. The plain name is used only when it is empty.
std::string displayName(const ModuleDescription& m) {
  return m.russianName.empty() ? m.name : m.russianName;
}

// Returns the index of the last record of `index`'s subtree.
int markShown(const ConfigFile& f, const ModuleCatalogue& c, int index, std::vector<bool>& shown) {
  const ConfigRecord& r = f.records[static_cast<std::size_t>(index)];
  const int size = static_cast<int>(f.records.size());
  int next = index + 1;
  bool childShown = false;
  // Each child subtree starts at next. The recursive call returns the child's last index, so next
  // jumps past it. Example: for records A(2 children), B(0), C(1), D(0), B returns 1, C returns 3
  // after D, and A returns 3. The size guard ends the loop when childCount claims more records
  // than remain.
  for (int k = 0; k < r.childCount && next < size; ++k) {
    const int last = markShown(f, c, next, shown);
    if (shown[static_cast<std::size_t>(next)]) childShown = true;
    next = last + 1;
  }
  // Children are marked before their parent, so a parent with any shown child is itself shown.
  bool self = childShown;
  if (r.enableParameter >= 0) {
    self = r.enabled || childShown;
  } else if (!r.parameters.empty() && !childShown) {
    if (const ModuleDescription* m = moduleFor(r, c)) {
      const std::size_t n = std::min(r.parameters.size(), m->parameters.size());
      for (std::size_t i = 0; i < n && !self; ++i) self = !m->parameters[i].russianName.empty();
    }
  }
  shown[static_cast<std::size_t>(index)] = self;
  return next - 1;
}

std::string labelText(const model::ConfigParameter& p) {
  // The value bytes are read as text up to the first zero byte, or all of them when there is none.
  // They are converted from Windows-1251 and trimmed.
  std::string_view raw(reinterpret_cast<const char*>(p.value.data()), p.value.size());
  raw = raw.substr(0, raw.find('\0'));
  return std::string(description::trimSpaces(text::toUtf8(raw, text::Codepage::Cp1251)));
}

void sortChildren(TreeNode& node, int column, bool descending) {
  // A stable sort keeps equal texts in their previous order.
  std::stable_sort(node.children.begin(), node.children.end(),
                   [column](const auto& a, const auto& b) {
                     return compareNames(a->texts[static_cast<std::size_t>(column)],
                                         b->texts[static_cast<std::size_t>(column)]) < 0;
                   });
  // Descending order is the ascending result reversed, so ties come out reversed too.
  if (descending) std::reverse(node.children.begin(), node.children.end());
  for (auto& child : node.children) sortChildren(*child, column, descending);
}

}  // namespace

// A linear search among the siblings. It gives 0 for the root and for a node not found.
int TreeNode::row() const {
  if (parent == nullptr) return 0;
  for (std::size_t i = 0; i < parent->children.size(); ++i) {
    if (parent->children[i].get() == this) return static_cast<int>(i);
  }
  return 0;
}

std::vector<bool> shownRecords(const ConfigFile& file, const ModuleCatalogue& catalogue) {
  std::vector<bool> shown(file.records.size(), false);
  int next = 0;
  // Each top-level subtree is marked in turn, so records after the first subtree also get marks.
  while (next < static_cast<int>(file.records.size())) {
    next = markShown(file, catalogue, next, shown) + 1;
  }
  return shown;
}

ConfigTree::ConfigTree(ConfigFile& file, const ModuleCatalogue& catalogue, MessageSink messages)
    : file_(file), catalogue_(catalogue), messages_(std::move(messages)) {
  // shown_ must be filled before building, because buildRecord reads it.
  shown_ = shownRecords(file_, catalogue_);
  if (file_.records.empty()) return;
  const ConfigRecord& first = file_.records.front();
  const int m = catalogue_.findModule(static_cast<int>(first.typeId()));
  // Without a description for the first record, root_ stays null and nothing is built.
  if (m < 0) return;
  const ModuleDescription& module = catalogue_.modules[static_cast<std::size_t>(m)];
  root_ = std::make_unique<TreeNode>();
  root_->kind = NodeKind::Root;
  root_->record = 0;
  root_->description = m;
  root_->texts[0] = displayName(module);
  // Column 5 is the comment column.
  root_->texts[5] = module.russianComment;
  // The controller's own parameters are configuration like any module's.
  if (first.enabled) addParameters(*root_, 0, module);
  // stop is set when a record's module is missing. From then on no further rows are added anywhere
  // in the tree.
  bool stop = false;
  buildChildren(*root_, 0, stop);
}

void ConfigTree::say(std::string_view format, int number) {
  std::string text(format);
  // Only the first "%d" is replaced. Without a sink the text is dropped.
  if (const auto at = text.find("%d"); at != std::string::npos) {
    text.replace(at, 2, std::to_string(number));
  }
  if (messages_) messages_(text);
}

// Walks the subtree the same way markShown does, without marking anything. It returns the
// subtree's last index so callers can skip it whole.
int ConfigTree::subtreeEnd(int record) const {
  const int size = static_cast<int>(file_.records.size());
  int next = record + 1;
  for (int k = 0; k < file_.records[static_cast<std::size_t>(record)].childCount && next < size;
       ++k) {
    next = subtreeEnd(next) + 1;
  }
  return next - 1;
}

int ConfigTree::buildChildren(TreeNode& parent, int record, bool& stop) {
  const int size = static_cast<int>(file_.records.size());
  int next = record + 1;
  for (int k = 0; k < file_.records[static_cast<std::size_t>(record)].childCount && next < size;
       ++k) {
    // buildRecord returns the last index of the subtree it handled, so next moves to the following
    // sibling.
    next = buildRecord(parent, next, stop) + 1;
    if (stop) return next - 1;
  }
  return next - 1;
}

int ConfigTree::buildRecord(TreeNode& parent, int record, bool& stop) {
  const ConfigRecord& r = file_.records[static_cast<std::size_t>(record)];
  // Constants are recognised before the catalogue lookup and are added whether or not shown_ marks
  // them.
  if (isConstantsType(r.typeId())) {
    addConstants(parent, record);
    return subtreeEnd(record);
  }
  const int m = catalogue_.findModule(static_cast<int>(r.typeId()));
  if (m < 0) {
    say(tree_texts::kNoModule, static_cast<int>(r.typeId()));
    stop = true;
    return subtreeEnd(record);
  }
  // A hidden record is skipped with its whole subtree. Since any shown child makes its parent
  // shown, no shown row is lost.
  if (!shown_[static_cast<std::size_t>(record)]) return subtreeEnd(record);
  const ModuleDescription& module = catalogue_.modules[static_cast<std::size_t>(m)];
  auto node = std::make_unique<TreeNode>();
  node->kind = NodeKind::Module;
  node->record = record;
  node->description = m;
  node->parent = &parent;
  node->texts[0] = displayName(module);
  TreeNode& added = *parent.children.emplace_back(std::move(node));
  // A disabled module still gets its row and its children, but no parameter rows.
  if (r.enabled) addParameters(added, record, module);
  return buildChildren(added, record, stop);
}

void ConfigTree::addParameters(TreeNode& module, int record, const ModuleDescription& m) {
  const ConfigRecord& r = file_.records[static_cast<std::size_t>(record)];
  // Parameters pair with the module's references by position. The enable parameter is skipped but
  // still counts as a position.
  for (std::size_t i = 0; i < r.parameters.size(); ++i) {
    const model::ConfigParameter& p = r.parameters[i];
    if (p.id == model::kEnableParameterId) continue;
    const int at = catalogue_.findParameter(static_cast<int>(p.id));
    if (at < 0) {
      // A parameter unknown to the catalogue is reported and skipped. A position past the module's
      // references is skipped without a message.
      say(tree_texts::kNoParameter, static_cast<int>(p.id));
      continue;
    }
    if (i >= m.parameters.size()) continue;
    const description::ParameterReference& reference = m.parameters[i];
    if (!reference.visible || reference.russianName.empty()) continue;
    const description::ParameterDescription& d =
        catalogue_.parameters[static_cast<std::size_t>(at)];
    auto node = std::make_unique<TreeNode>();
    node->kind = NodeKind::Parameter;
    node->record = record;
    node->description = at;
    node->parameter = static_cast<int>(i);
    node->parent = &module;
    // The columns are name, value, default, minimum, maximum and comment. A symbolic parameter
    // shows its value as a symbol.
    node->texts = {reference.russianName,
                   d.simple ? model::formatValue(p) : model::formatSymbol(p, d),
                   model::formatDefault(p, d, &reference),
                   d.min,
                   d.max,
                   d.russianComment};
    // This is reported when a symbolic parameter ends with no default text from the reference or
    // from formatting.
    if (!d.simple && reference.defaultValue.empty() && node->texts[2].empty()) {
      if (messages_) messages_(std::string(tree_texts::kNoDefaultSymbol));
    }
    module.children.push_back(std::move(node));
  }
}

void ConfigTree::addConstants(TreeNode& parent, int record) {
  const ConfigRecord& r = file_.records[static_cast<std::size_t>(record)];
  // Without the label parameter the record is reported and gets no row.
  const int label = r.findParameter(kConstantsLabelId);
  if (label < 0) {
    if (messages_) messages_(std::string(tree_texts::kBadConstants));
    return;
  }
  auto node = std::make_unique<TreeNode>();
  node->kind = NodeKind::Constants;
  node->record = record;
  // -2 tells entryOf to use the record's first entry.
  node->parameter = -2;
  node->parent = &parent;
  node->texts[0] = labelText(r.parameters[static_cast<std::size_t>(label)]);
  if (node->texts[0].empty()) {
    node->texts[0] = tree_texts::kUnnamedConstant;
    // The counter is shared across the whole tree, so unnamed items are numbered 1, 2 and so on in
    // build order.
    node->texts[0].replace(node->texts[0].find("%d"), 2, std::to_string(++unnamedConstants_));
  }
  TreeNode& added = *parent.children.emplace_back(std::move(node));
  // If the first entry has no description, the row keeps description -1. descriptionOf then
  // returns null and editorFor gives None.
  if (r.parameters.empty()) return;
  const model::ConfigParameter& first = r.parameters.front();
  const int at = catalogue_.findParameter(static_cast<int>(first.id));
  if (at < 0) {
    say(tree_texts::kNoParameter, static_cast<int>(first.id));
    return;
  }
  const description::ParameterDescription& d = catalogue_.parameters[static_cast<std::size_t>(at)];
  added.description = at;
  added.texts[1] = model::formatValue(first);
  const ModuleDescription* m = moduleFor(r, catalogue_);
  if (m != nullptr && !m->parameters.empty()) {
    const std::string& own = m->parameters.front().defaultValue;
    // The module's own default for the first entry takes precedence over the parameter's default.
    // Limits and comment are filled only when the module description exists.
    added.texts[2] = own.empty() ? d.defaultValue : own;
    added.texts[3] = d.min;
    added.texts[4] = d.max;
    added.texts[5] = m->name;
  }
}

const model::ConfigParameter* ConfigTree::entryOf(const TreeNode& node) const {
  if (node.kind != NodeKind::Parameter && node.kind != NodeKind::Constants) return nullptr;
  const ConfigRecord& r = file_.records[static_cast<std::size_t>(node.record)];
  // A constants row always uses entry 0, a parameter row its stored position. Root and module
  // rows, and positions out of range, give null.
  const std::size_t at =
      node.kind == NodeKind::Constants ? 0 : static_cast<std::size_t>(node.parameter);
  return at < r.parameters.size() ? &r.parameters[at] : nullptr;
}

model::ConfigParameter* ConfigTree::entryOf(const TreeNode& node) {
  // The non-const overload reuses the const lookup.
  return const_cast<model::ConfigParameter*>(std::as_const(*this).entryOf(node));
}

const description::ParameterDescription* ConfigTree::descriptionOf(const TreeNode& node) const {
  if (node.kind != NodeKind::Parameter && node.kind != NodeKind::Constants) return nullptr;
  if (node.description < 0) return nullptr;
  return &catalogue_.parameters[static_cast<std::size_t>(node.description)];
}

EditorKind ConfigTree::editorFor(const TreeNode& node) const {
  const model::ConfigParameter* p = entryOf(node);
  const description::ParameterDescription* d = descriptionOf(node);
  if (p == nullptr || d == nullptr) return EditorKind::None;
  // The order of checks matters. A constants item is edited as text before readOnly is looked at.
  // After that, a symbolic parameter gets a symbol list, and valueType 0 gets a switch.
  if (node.kind == NodeKind::Constants) return EditorKind::Text;
  if (p->readOnly != 0) return EditorKind::None;
  if (!d->simple) return EditorKind::Symbols;
  return p->valueType == 0 ? EditorKind::Switch : EditorKind::Text;
}

std::vector<std::string> ConfigTree::choicesFor(const TreeNode& node) const {
  const std::string& current = node.texts[kValueColumn];
  // The current text comes first. Later choices equal to it are skipped, so it appears once.
  std::vector<std::string> choices{current};
  const auto add = [&](const std::string& choice) {
    if (choice != current) choices.push_back(choice);
  };
  switch (editorFor(node)) {
    case EditorKind::Switch:
      add(std::string(model::value_texts::kOff));
      add(std::string(model::value_texts::kOn));
      break;
    case EditorKind::Symbols:
      for (const auto& symbol : descriptionOf(node)->symbols) add(model::symbolName(symbol));
      break;
    default:
      // Text and None editors have no list.
      return {};
  }
  return choices;
}

void ConfigTree::refreshValue(TreeNode& node) {
  // This dereferences without checks. It is only called after editorFor returned a non-None
  // editor, which needs both pointers.
  const model::ConfigParameter& p = *entryOf(node);
  const description::ParameterDescription& d = *descriptionOf(node);
  node.texts[kValueColumn] = (node.kind == NodeKind::Parameter && !d.simple)
                                 ? model::formatSymbol(p, d)
                                 : model::formatValue(p);
}

bool ConfigTree::commitText(TreeNode& node, std::string_view text) {
  if (editorFor(node) != EditorKind::Text) return false;
  // The edit is made on a copy, so a refused value leaves the file's entry as it was.
  model::ConfigParameter edited = *entryOf(node);
  // Limits come from columns 3 and 4, which stay empty for a constants item whose module has no
  // description.
  if (!model::applyText(edited, text, node.texts[3], node.texts[4])) {
    if (messages_) messages_(std::string(model::value_texts::kBadValue));
    return false;
  }
  *entryOf(node) = std::move(edited);
  refreshValue(node);
  return true;
}

bool ConfigTree::commitChoice(TreeNode& node, std::string_view choice) {
  const EditorKind kind = editorFor(node);
  if (kind != EditorKind::Switch && kind != EditorKind::Symbols) return false;
  model::ConfigParameter edited = *entryOf(node);
  // Unlike commitText, a refused choice sends no message.
  if (!model::applyChoice(edited, choice, *descriptionOf(node))) return false;
  *entryOf(node) = std::move(edited);
  refreshValue(node);
  return true;
}

SortMark ConfigTree::sortBy(int column) {
  const auto at = static_cast<std::size_t>(column);
  // Example: the first click on column 2 gives Ascending, the second Descending, the third
  // Ascending again. All other columns are reset to None.
  const SortMark direction =
      marks_[at] == SortMark::Ascending ? SortMark::Descending : SortMark::Ascending;
  marks_.fill(SortMark::None);
  marks_[at] = direction;
  // The root itself stays in place. Only children are reordered.
  if (root_) sortChildren(*root_, column, direction == SortMark::Descending);
  return direction;
}

}  // namespace kelm::cfgstudio::ui
