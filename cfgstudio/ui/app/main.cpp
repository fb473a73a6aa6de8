// CfgStudio: the controller configurator. Asks how the controller is
// connected, reads its configuration and shows it as a tree whose values
// can be edited and written back.
#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfgstudio/ui/app/main_window.h"
#include "cfgstudio/ui/console/console_dialog.h"
#include "cfgstudio/ui/journal/journal_window.h"
#include "cfgstudio/ui/start/start_dialog.h"
#include "platform/serial/port_map.h"
#include "platform/serial/registry_port_map.h"
#include "platform/ui/qt/qt_prompt.h"
#include "servicelink/tcp_access.h"

#ifndef KELM_CFG_HELP_DIR
// An empty help folder when the build gives none.
#define KELM_CFG_HELP_DIR ""
#endif

namespace {

constexpr const char* kUsage =
    "usage: CfgStudio [--port N]\n"
    "Reads the configuration of a KELM controller over TCP/IP or a serial port,\n"
    "shows it as a tree of modules and parameters, and writes changed values\n"
    "back (DEFAULT.PRG with its DEFAULT.CHK). The controller's target\n"
    "descriptions are looked up in ./Targets and the target registry.\n"
    "  --port N   TCP port of the controller's service (default 1200), e.g. for\n"
    "             the simulated controller (kelm-sim controller --tcp 127.0.0.1:0)\n"
    "  --help     this text\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace kelm;
  // The controller service's port unless --port says otherwise.
  std::uint16_t port = servicelink::kServicePort;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // --port needs a value after it. Any other argument, or --port at the end, prints the usage to
    // stderr and exits with 2.
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      // Text that is not a number gives 0 and is refused below.
      const long value = std::strtol(argv[++i], nullptr, 10);
      if (value <= 0 || value > 65535) {
        std::fputs("CfgStudio: --port takes 1 to 65535\n", stderr);
        return 2;
      }
      port = static_cast<std::uint16_t>(value);
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // The arguments are handled before any Qt object exists, so --help and errors exit first.
  QApplication app(argc, argv);
  ui::installTranslations(app);
  ui::QtPrompt prompt;
  // Installed before any dialog, so serial port names are resolved through the registry from the
  // start.
  serial::setPortMapStore(std::make_unique<serial::RegistryPortMapStore>());

  std::error_code ec;
  // The error is not checked. A failed lookup leaves an empty path, and the searches below just
  // find nothing there.
  const std::filesystem::path working = std::filesystem::current_path(ec);
  const std::filesystem::path program =
      std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  // The local copies of the controller's files live for this run only.
  QTemporaryDir files;
  if (!files.isValid()) {
    std::fputs("CfgStudio: cannot create a temporary folder\n", stderr);
    return 1;
  }
  // Help is looked for in the working folder, then next to the program, then in the build-time
  // folder.
  const cfgstudio::ui::HelpOpener help = cfgstudio::ui::desktopHelp(
      prompt, {working / "help", program / "help", std::filesystem::path(KELM_CFG_HELP_DIR)});

  // The working folder is where "Targets" is looked up. The temporary folder receives the
  // controller's files.
  cfgstudio::ui::StartDialog start(prompt, {working, files.path().toStdString(), port, help});
  // Boxes from the prompt open over the start dialog, and later over the main window once it is
  // re-parented.
  prompt.setParent(&start);
  if (start.exec() != QDialog::Accepted) return 0;

  // Everything the start dialog read, and the way to open further links to the same controller,
  // moves into the session that the main window owns.
  cfgstudio::ui::Session session{start.read().identity, std::move(start.read().catalogue),
                                 start.opener(), files.path().toStdString()};
  // The console and the event journal are windows of their own, each over
  // a link of its own to the same controller.
  cfgstudio::ui::WindowHooks hooks;
  // The hooks hold prompt and help by reference. Both are locals of main and outlive app.exec().
  hooks.console = [&prompt, &help](QWidget* parent, const cfgstudio::ui::LinkOpener& opener) {
    cfgstudio::ui::ConsoleDialog console(opener, prompt, parent);
    console.setHelp(help);
    console.exec();
  };
  hooks.journal = [&prompt, &help](QWidget* parent, const cfgstudio::ui::LinkOpener& opener) {
    cfgstudio::journal::JournalWindow journal(opener, prompt, parent);
    journal.setHelp(help);
    // The journal window opens only if fetching the journal succeeded.
    if (journal.fetchAndLoad()) journal.exec();
  };
  hooks.saveJournal = [&prompt](QWidget* parent, const cfgstudio::ui::LinkOpener& opener) {
    cfgstudio::journal::saveJournalCopy(opener, prompt, parent);
  };
  cfgstudio::ui::MainWindow window(prompt, std::move(session), help, std::move(hooks));
  prompt.setParent(&window);
  window.show();
  return app.exec();
}
