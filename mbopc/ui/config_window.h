#pragma once
// The configuration window of mbopc: the tree of ports, devices, groups
// and variables on the left, the selected node's settings page on the
// right, add and delete buttons that follow the selection, a context menu
// with the clipboard and template commands, loading and saving ".mbc"
// files, and leaving with or without saving the tree to the registry.
// Every question goes through the prompt.
#include <QDialog>
#include <functional>
#include <memory>

#include "mbopc/model/device_templates.h"
#include "mbopc/model/node_factory.h"
#include "mbopc/ui/config_editor.h"
#include "platform/ui/prompt.h"

class QLabel;
class QMenu;
class QPushButton;
class QTreeView;
class QVBoxLayout;

namespace kelm::mbopc {

class node_page;
class tree_model;

struct config_window_setup {
  config_node* root = nullptr;
  com_port_table* com_table = nullptr;
  const device_templates* templates = nullptr;  // nullptr: none
  configuration_store* registry = nullptr;      // where leaving with saving writes
  ui::Prompt* prompt = nullptr;
  bool engineer_mode = false;
};

class config_window final : public QDialog {
  Q_OBJECT

 public:
  explicit config_window(const config_window_setup& setup, QWidget* parent = nullptr);
  ~config_window() override;

  config_node* selected() const { return selected_; }
  void select(config_node* node);
  bool page_changed() const { return page_changed_; }
  bool configuration_changed() const { return editor_.changed(); }
  config_editor& editor() { return editor_; }

  // The commands of the buttons, keys and context menu.
  void add_command();
  void delete_command();
  void add_group_command();
  void add_template_command(const modbus_device& device_template);
  void copy_command();
  void cut_command();
  void paste_command();
  void duplicate_command();
  void load_command();
  void save_command();
  void export_xml_command();

  // The context menu for the current selection (the caller owns it).
  std::unique_ptr<QMenu> context_menu();

  QTreeView* tree() const { return tree_; }
  QPushButton* add_button() const { return add_; }
  QPushButton* delete_button() const { return delete_; }
  QPushButton* exit_button() const { return exit_; }
  QLabel* page_title() const { return page_title_; }
  node_page* page() const { return page_.get(); }
  tree_model* model() const { return model_; }

  // Leaving: asks about saving when something changed.
  void reject() override;

 private:
  void apply_page();
  void show_page(config_node* node);
  // Runs `change` on the tree with the page applied and the view detached
  // from the nodes, then selects what it returns (nullptr: the selection
  // stays, since nothing was removed).
  void change_tree(const std::function<config_node*()>& change);
  void on_current_changed();
  config_node* first_node() const;
  void show_context_menu(const QPoint& at);
  void show_about();

  config_window_setup setup_;
  config_editor editor_;
  tree_model* model_;
  QTreeView* tree_;
  QLabel* page_title_;
  QVBoxLayout* page_area_;
  QPushButton *add_, *delete_, *load_, *save_, *exit_, *help_;
  std::unique_ptr<node_page> page_;
  config_node* selected_ = nullptr;
  bool page_changed_ = false;
  bool selecting_ = false;
};

}  // namespace kelm::mbopc
