#pragma once
// The configurator's main window: the configuration tree of the controller
// that was read, and the commands of the menu and toolbar: write the
// configuration back, open the console and the event journal (windows of
// their own, opened through hooks), save the journal, help and about.
#include <QMainWindow>
#include <filesystem>
#include <functional>
#include <memory>

#include "cfgstudio/description/catalogue.h"
#include "cfgstudio/model/config_file.h"
#include "cfgstudio/targets/target_files.h"
#include "cfgstudio/ui/frame/help.h"
#include "cfgstudio/ui/link_opener.h"
#include "platform/ui/prompt.h"

class QAction;
class QTreeView;

namespace kelm::cfgstudio::ui {

class ConfigTreeModel;

// What the start dialog's read produced.
struct Session {
  targets::ControllerIdentity identity;
  description::ModuleCatalogue catalogue;
  LinkOpener opener;
  std::filesystem::path filesFolder;  // the local copies of the controller's files
};

// Windows the main window opens but does not own; each gets the window as
// parent and the opener of the current connection. Unset hooks leave their
// commands disabled.
struct WindowHooks {
  using Open = std::function<void(QWidget* parent, const LinkOpener& opener)>;
  Open console;
  Open journal;
  Open saveJournal;
};

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(kelm::ui::Prompt& prompt, Session session, HelpOpener help, WindowHooks hooks,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  // Saves the configuration into the local "DEFAULT.PRG" with its
  // "DEFAULT.CHK" and sends both to the controller. True when the
  // controller has them.
  bool writeToController();

  QTreeView* treeView() const { return view_; }
  ConfigTreeModel* treeModel() const { return model_.get(); }
  QAction* writeAction() const { return write_; }
  QAction* consoleAction() const { return console_; }
  QAction* journalAction() const { return journal_; }
  QAction* saveJournalAction() const { return saveJournal_; }
  QAction* helpAction() const { return help_; }
  QAction* aboutAction() const { return about_; }
  QAction* exitAction() const { return exit_; }
  const model::ConfigFile& configuration() const { return file_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void buildCommands();
  void buildTree();
  void showAbout();
  void headingClicked(int column);

  kelm::ui::Prompt& prompt_;
  Session session_;
  HelpOpener help_opener_;
  WindowHooks hooks_;
  model::ConfigFile file_;
  bool loaded_ = false;
  std::unique_ptr<ConfigTreeModel> model_;
  QTreeView* view_ = nullptr;
  QAction* write_ = nullptr;
  QAction* console_ = nullptr;
  QAction* journal_ = nullptr;
  QAction* saveJournal_ = nullptr;
  QAction* help_ = nullptr;
  QAction* about_ = nullptr;
  QAction* exit_ = nullptr;
};

}  // namespace kelm::cfgstudio::ui
