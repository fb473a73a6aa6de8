/*
 * Builds the configuration dialog and routes every button, key and context-menu command through
 * config_editor, keeping the tree view and the settings page in step with the tree. Edits on the
 * page reach their node only when apply_page runs, which happens before a selection change, a tree
 * change, copying, cutting, saving, exporting or leaving. Every change to the tree goes through
 * change_tree, which drops the page, remembers which nodes were expanded, brackets the change with
 * the model's begin_change and end_change, restores expansion and then selects the node the change
 * returned. The selecting_ flag stops on_current_changed from reacting to selections the window
 * makes itself.
 */
#include "mbopc/ui/config_window.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTreeView>
#include <QVBoxLayout>
#include <functional>

#include "mbopc/store/mbc_configuration.h"
#include "mbopc/store/xml_configuration.h"
#include "mbopc/ui/about_text.h"
#include "mbopc/ui/duplicate_dialog.h"
#include "mbopc/ui/node_pages.h"
#include "mbopc/ui/tree_model.h"
#include "mbopc/ui/window_texts.h"

namespace kelm::mbopc {
namespace {

// Only the templates are carried into the editor's load context; every other field keeps its
// default.
load_context editor_context(const config_window_setup& setup) {
  load_context context;
  context.templates = setup.templates;
  return context;
}

// Visits every node below `node` depth first, each child before its own children; `node` itself is
// not visited, so a walk from the root skips the root.
void for_each_node(config_node& node, const std::function<void(config_node&)>& visit) {
  for (const auto& child : node.children()) {
    visit(*child);
    for_each_node(*child, visit);
  }
}

// A template is listed by its description, or by its name when the description is empty.
QString template_label(const modbus_device& device) {
  return QString::fromStdString(device.description.empty() ? device.name() : device.description);
}

}  // namespace

// The editor works on the caller's tree and COM table, so setup.root and setup.com_table must be
// non-null and must outlive the window.
config_window::config_window(const config_window_setup& setup, QWidget* parent)
    : QDialog(parent),
      setup_(setup),
      editor_(*setup.root, *setup.com_table, editor_context(setup)) {
  using namespace ui_text;
  setWindowTitle(setup.engineer_mode ? kTitleEngineer : kTitle);
  setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);

  model_ = new tree_model(*setup.root, *setup.com_table, this);
  tree_ = new QTreeView;
  tree_->setModel(model_);
  tree_->setHeaderHidden(true);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  add_ = new QPushButton(kAddPort);
  delete_ = new QPushButton(kDeletePlain);
  auto* tree_buttons = new QHBoxLayout;
  tree_buttons->addWidget(add_);
  tree_buttons->addWidget(delete_);
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(kDevicesLabel));
  left->addWidget(tree_, 1);
  left->addLayout(tree_buttons);

  page_title_ = new QLabel(kPageNone);
  page_area_ = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  right->addWidget(page_title_);
  right->addLayout(page_area_);
  right->addStretch(1);

  load_ = new QPushButton(kLoad);
  save_ = new QPushButton(kSave);
  exit_ = new QPushButton(kExit);
  help_ = new QPushButton(kHelp);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(load_);
  bottom->addWidget(save_);
  bottom->addStretch(1);
  bottom->addWidget(help_);
  bottom->addWidget(exit_);

  auto* panes = new QHBoxLayout;
  panes->addLayout(left, 2);
  panes->addLayout(right, 3);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(panes, 1);
  layout->addLayout(bottom);
  // With autoDefault off, Enter pressed in a page's field does not click whichever of these
  // buttons last had focus.
  for (QPushButton* b : {add_, delete_, load_, save_, exit_, help_}) b->setAutoDefault(false);
  setTabOrder(tree_, add_);
  setTabOrder(add_, delete_);

  connect(add_, &QPushButton::clicked, this, &config_window::add_command);
  connect(delete_, &QPushButton::clicked, this, &config_window::delete_command);
  connect(load_, &QPushButton::clicked, this, &config_window::load_command);
  connect(save_, &QPushButton::clicked, this, &config_window::save_command);
  connect(exit_, &QPushButton::clicked, this, &config_window::reject);
  connect(help_, &QPushButton::clicked, this, &config_window::show_about);
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &config_window::on_current_changed);
  connect(tree_, &QTreeView::customContextMenuRequested, this, &config_window::show_context_menu);

  // Insert and Delete run the same commands as the buttons; the shortcut context below limits them
  // to this dialog and its children.
  auto* insert_key = new QAction(this);
  insert_key->setShortcut(Qt::Key_Insert);
  connect(insert_key, &QAction::triggered, this, &config_window::add_command);
  auto* delete_key = new QAction(this);
  delete_key->setShortcut(Qt::Key_Delete);
  connect(delete_key, &QAction::triggered, this, &config_window::delete_command);
  for (QAction* key : {insert_key, delete_key}) {
    key->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(key);
  }

  resize(760, 520);
  // Starts on the first port; an empty tree selects nothing and shows the captions for no
  // selection.
  select(first_node());
}

config_window::~config_window() = default;

// Writes the page into its node only when the page reported an edit. The flag is cleared even when
// apply refuses a value, so a refused value is not tried again, and the row is refreshed because
// the name may have changed. A refusal is only signalled by a beep.
void config_window::apply_page() {
  if (!page_ || !page_changed_) return;
  const bool accepted = page_->apply();
  page_changed_ = false;
  model_->refresh(selected_);
  if (!accepted) QApplication::beep();
}

// The old page is hidden and destroyed before the buttons and title are set from actions_for, so a
// null node still updates the captions. The edited signal of the new page sets both the page's
// flag and the editor's changed flag.
void config_window::show_page(config_node* node) {
  if (page_) page_->hide();
  page_.reset();
  page_changed_ = false;
  selected_ = node;
  const selection_actions actions = actions_for(node, *setup_.com_table);
  add_->setText(QString::fromStdString(actions.add_caption));
  delete_->setText(QString::fromStdString(actions.delete_caption));
  page_title_->setText(QString::fromStdString(actions.page_title));
  add_->setVisible(actions.add_shown);
  delete_->setVisible(actions.delete_shown);
  if (!node) return;
  page_ = make_node_page(*node, *setup_.com_table);
  if (!page_) return;
  page_area_->addWidget(page_.get());
  page_->show();
  connect(page_.get(), &node_page::edited, this, [this] {
    page_changed_ = true;
    editor_.set_changed(true);
  });
}

config_node* config_window::first_node() const {
  return setup_.root->children().empty() ? nullptr : setup_.root->children()[0].get();
}

// The root is never shown as a selected row; selecting it is treated as selecting nothing. Pending
// edits are applied before selected_ moves away from their node.
void config_window::select(config_node* node) {
  if (node == setup_.root) node = nullptr;
  apply_page();
  // setCurrentIndex fires currentChanged; selecting_ mutes on_current_changed so the page is built
  // once, by show_page below.
  selecting_ = true;
  const QModelIndex at = model_->index_of(node);
  if (at.isValid()) {
    // Each ancestor is expanded first so the selected row is visible.
    for (QModelIndex p = at.parent(); p.isValid(); p = p.parent()) tree_->expand(p);
    tree_->setCurrentIndex(at);
    tree_->scrollTo(at);
  } else {
    tree_->selectionModel()->clear();
  }
  selecting_ = false;
  show_page(node);
}

void config_window::change_tree(const std::function<config_node*()>& change) {
  apply_page();
  // The page may belong to a node that is about to go.
  if (page_) page_->hide();
  page_.reset();
  config_node* const before = selected_;
  // Expansion is remembered by node address, because model indexes do not survive begin_change and
  // end_change; a removed node is simply not found on the second walk.
  QSet<const config_node*> expanded;
  for_each_node(*setup_.root, [&](config_node& n) {
    if (tree_->isExpanded(model_->index_of(&n))) expanded.insert(&n);
  });
  selecting_ = true;
  model_->begin_change();
  config_node* next = change();
  // The old selection may have been deleted by `change`, so nothing may point to it until select
  // runs.
  selected_ = nullptr;
  model_->end_change();
  for_each_node(*setup_.root, [&](config_node& n) {
    if (expanded.contains(&n)) tree_->expand(model_->index_of(&n));
  });
  selecting_ = false;
  // A nullptr result reselects the node that was selected before the change.
  select(next ? next : before);
}

// Reacts only to selections made by the user; a click on the root row shows the captions for no
// selection.
void config_window::on_current_changed() {
  if (selecting_) return;
  apply_page();
  show_page(model_->node(tree_->currentIndex()) == setup_.root
                ? nullptr
                : model_->node(tree_->currentIndex()));
}

// The Insert key calls this even when the button is hidden, and a hidden button means the
// selection offers no add. No selection or the root adds a port, a port adds a device, a device or
// group adds a variable, a variable adds nothing. Any error is shown after change_tree has rebuilt
// the view.
void config_window::add_command() {
  if (add_->isHidden()) return;
  std::string error;
  change_tree([&]() -> config_node* {
    switch (kind_of(selected_)) {
      case node_kind::none:
      case node_kind::root:
        return editor_.add_port();
      case node_kind::port:
        return editor_.add_device(selected_, error);
      case node_kind::device:
      case node_kind::group:
        return editor_.add_variable(selected_);
      case node_kind::variable:
        break;
    }
    return nullptr;
  });
  if (!error.empty()) setup_.prompt->error(error);
}

// The editor decides whether the selection takes a group; nullptr leaves the selection where it
// was.
void config_window::add_group_command() {
  change_tree([&] { return editor_.add_group(selected_); });
}

void config_window::add_template_command(const modbus_device& device_template) {
  std::string error;
  change_tree([&] { return editor_.add_template_device(selected_, device_template, error); });
  if (!error.empty()) setup_.prompt->error(error);
}

// Nothing is deleted unless the user answers Yes.
void config_window::delete_command() {
  if (!selected_ || delete_->isHidden()) return;
  if (setup_.prompt->message(delete_question(*selected_), ui::kCaptionConfirm, ui::Icon::Question,
                             ui::Buttons::YesNo) != ui::Answer::Yes) {
    return;
  }
  // The node's own edits go with it.
  page_changed_ = false;
  config_node* const doomed = selected_;
  // remove returns the node to select next, so the selection moves to the next sibling, else the
  // previous one, else the parent.
  change_tree([&] { return editor_.remove(*doomed); });
}

// The page is applied first so the copy holds the latest edits.
void config_window::copy_command() {
  if (!selected_) return;
  apply_page();
  editor_.copy(*selected_);
}

// The page is applied first so the node marked for moving holds the latest edits.
void config_window::cut_command() {
  if (!selected_) return;
  apply_page();
  editor_.cut(*selected_);
}

// Paste is always attempted here; the editor decides whether the target accepts the clipboard and
// says why not through `error`.
void config_window::paste_command() {
  std::string error;
  change_tree([&] { return editor_.paste(selected_, error); });
  if (!error.empty()) setup_.prompt->error(error);
}

// Only a variable can be duplicated. The dialog adds the copies through the editor while it runs,
// so on acceptance change_tree is given a change that only returns the source: the view is rebuilt
// around the new copies and the source stays selected.
void config_window::duplicate_command() {
  auto* variable = dynamic_cast<modbus_variable*>(selected_);
  if (!variable) return;
  apply_page();
  duplicate_dialog dialog(editor_, *variable, *setup_.prompt, this);
  if (dialog.exec() == QDialog::Accepted) change_tree([&] { return variable; });
}

// Cancelling the file dialog changes nothing. The file is loaded into the existing root; on
// success the first node is selected and the tree counts as changed, so leaving asks about saving;
// on failure the previous selection is reselected and the message is shown after the view is
// rebuilt.
void config_window::load_command() {
  const auto path =
      setup_.prompt->openFile({ui_text::kLoad, ui_text::kMbcFilter, {}, ui_text::kMbcExtension});
  if (!path) return;
  file_result result;
  change_tree([&]() -> config_node* {
    // A cut node may disappear with the old tree.
    editor_.cut_cancel();
    result = load_configuration_file(*setup_.root, *path, editor_.context());
    if (result.ok) editor_.set_changed(true);
    return result.ok ? first_node() : nullptr;
  });
  if (!result.ok) setup_.prompt->error(result.message);
}

// The page is applied only after a path was chosen, so cancelling keeps pending edits on the page.
// A successful save does not clear the changed flag, so leaving still asks about saving to the
// registry.
void config_window::save_command() {
  const auto path =
      setup_.prompt->saveFile({ui_text::kSave, ui_text::kMbcFilter, {}, ui_text::kMbcExtension});
  if (!path) return;
  apply_page();
  const file_result result = save_configuration_file(
      *setup_.root, ui::withDefaultExtension(*path, ui_text::kMbcExtension));
  if (!result.ok) setup_.prompt->error(result.message);
}

// Follows the same steps as saving but writes XML; the menu offers it only in engineer mode.
void config_window::export_xml_command() {
  const auto path = setup_.prompt->saveFile(
      {ui_text::kMenuExportXml, ui_text::kXmlFilter, {}, ui_text::kXmlExtension});
  if (!path) return;
  apply_page();
  const file_result result = export_configuration_xml(
      *setup_.root, ui::withDefaultExtension(*path, ui_text::kXmlExtension));
  if (!result.ok) setup_.prompt->error(result.message);
}

// Items follow the selected kind, the node's protection bits and the kind of node on the
// clipboard; a paste item appears only when the clipboard kind fits the target and can_paste also
// agrees.
std::unique_ptr<QMenu> config_window::context_menu() {
  using namespace ui_text;
  auto menu = std::make_unique<QMenu>(this);
  QMenu* m = menu.get();
  const auto item = [&](const char* text, void (config_window::*command)()) {
    m->addAction(QString::fromUtf8(text), this, command);
  };
  config_node* node = selected_;
  // No selection counts as unprotected.
  const bool no_children = node && (node->protection & protect_no_children) != 0;
  const bool no_delete = node && (node->protection & protect_delete) != 0;
  const config_node* clip = editor_.clipboard();
  switch (kind_of(node)) {
    case node_kind::none:
    case node_kind::root:
      // A new port needs a free COM number, so the add item appears only when one exists.
      if (any_com_free(*setup_.com_table)) item(kAddPort, &config_window::add_command);
      break;
    case node_kind::port:
      item(kAddDevice, &config_window::add_command);
      // Each template action holds a raw pointer to its template, so the template list must
      // outlive the menu.
      if (setup_.templates && !setup_.templates->all().empty()) {
        QMenu* templates = m->addMenu(QString::fromUtf8(kMenuAddTemplate));
        for (const auto& t : setup_.templates->all()) {
          const modbus_device* device = t.get();
          templates->addAction(template_label(*device), this,
                               [this, device] { add_template_command(*device); });
        }
      }
      if (kind_of(clip) == node_kind::device && editor_.can_paste(node)) {
        item(kMenuPaste, &config_window::paste_command);
      }
      item(kDeletePort, &config_window::delete_command);
      break;
    case node_kind::device:
      if (!no_children) {
        item(kAddVariable, &config_window::add_command);
        item(kMenuAddGroup, &config_window::add_group_command);
      }
      item(kDeleteDevice, &config_window::delete_command);
      item(kMenuCopy, &config_window::copy_command);
      item(kMenuCut, &config_window::cut_command);
      if ((kind_of(clip) == node_kind::group || kind_of(clip) == node_kind::variable) &&
          editor_.can_paste(node)) {
        item(kMenuPaste, &config_window::paste_command);
      }
      break;
    case node_kind::group: {
      // A group's add item follows the protect_no_children bit of the device around it, not the
      // group's own bits.
      const modbus_device* device = device_of(node);
      const bool device_locked = device && (device->protection & protect_no_children) != 0;
      if (!device_locked) item(kAddVariable, &config_window::add_command);
      if (!no_delete) item(kMenuDeleteGroup, &config_window::delete_command);
      item(kMenuCopy, &config_window::copy_command);
      if (!no_delete) item(kMenuCut, &config_window::cut_command);
      if (kind_of(clip) == node_kind::variable && editor_.can_paste(node)) {
        item(kMenuPaste, &config_window::paste_command);
      }
      break;
    }
    case node_kind::variable:
      // A variable with any protection bit set gets no items of its own.
      if (node->protection == 0) {
        item(kDeleteVariable, &config_window::delete_command);
        item(kMenuCopy, &config_window::copy_command);
        item(kMenuCut, &config_window::cut_command);
        item(kMenuDuplicate, &config_window::duplicate_command);
      }
      break;
  }
  // The export item is appended after a separator for every selection, including none.
  if (setup_.engineer_mode) {
    m->addSeparator();
    item(kMenuExportXml, &config_window::export_xml_command);
  }
  return menu;
}

// A right click on another row makes it current first, which applies the old page through
// on_current_changed; a click on empty space applies the page and clears the selection, so the
// menu is the one for no selection. An empty menu is not shown.
void config_window::show_context_menu(const QPoint& at) {
  const QModelIndex index = tree_->indexAt(at);
  if (index != tree_->currentIndex() || !index.isValid()) {
    if (index.isValid()) {
      tree_->setCurrentIndex(index);
    } else {
      apply_page();
      select(nullptr);
    }
  }
  std::unique_ptr<QMenu> menu = context_menu();
  if (!menu->isEmpty()) menu->exec(tree_->viewport()->mapToGlobal(at));
}

void config_window::show_about() {
  setup_.prompt->info(about_text());
}

// The exit button and Escape both end here. With changes, Cancel keeps the window open, No leaves
// without saving, and Yes applies the page and writes the tree to the registry before leaving.
void config_window::reject() {
  if (editor_.changed() || page_changed_) {
    const ui::Answer answer = setup_.prompt->message(ui_text::kAskSaveOnExit, ui_text::kExitCaption,
                                                     ui::Icon::Question, ui::Buttons::YesNoCancel);
    if (answer == ui::Answer::Cancel) return;
    if (answer == ui::Answer::Yes) {
      apply_page();
      if (!setup_.registry || !setup_.registry->save(*setup_.root)) {
        // Nothing is lost: the window stays with the edited tree.
        setup_.prompt->error(ui_text::kRegistrySaveFailed);
        return;
      }
      // Cleared only after a successful registry save, so a later check sees no changes.
      editor_.set_changed(false);
    }
  }
  QDialog::reject();
}

}  // namespace kelm::mbopc
