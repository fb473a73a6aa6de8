/*
 * Runs the configuration mode. It returns 1 when the start checks find no port to show, and
 * otherwise returns 0 once the modal window closes.
 */
#include "rs232opc/ui/config_program.h"

#include <QApplication>

#include "platform/ui/qt/qt_prompt.h"
#include "rs232opc/ui/config_window.h"
#include "rs232opc/ui/start_checks.h"

namespace kelm::rs232 {

int runConfigurationWindow(int& argc, char** argv, const Settings& settings,
                           const std::string& version) {
  QApplication app(argc, argv);
  ui::installTranslations(app);
  ui::QtPrompt prompt;
  ConfigModel model(settings, systemPortProbe());
  if (!checkPortsBeforeWindow(model, prompt)) return 1;
  ConfigWindow window(model, prompt, version);
  prompt.setParent(&window);
  window.exec();
  return 0;
}

}  // namespace kelm::rs232
