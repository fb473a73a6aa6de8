/*
 * Runs the configuration dialog over a ConfigModel that counts a port as available when it opens
 * exclusively, and can poll a quit callback to close the window from outside without saving.
 */
#include "rs485opc/ui/config_window.h"

#include <QTimer>

#include "rs485opc/ui/config_dialog.h"
#include "rs485opc/ui/config_port_probe.h"

namespace kelm::rs485 {

namespace {

// Polling period for quitRequested: an outside quit closes the window within about a quarter
// second.
constexpr int kQuitCheckMs = 250;

}  // namespace

int runConfigurationWindow(const _DriverCfg& cfg, ui::Prompt& prompt, const std::string& version,
                           std::function<bool()> quitRequested) {
  ConfigModel model(cfg, portOpensExclusively);
  ConfigDialog dialog(model, prompt);
  dialog.setVersion(version);
  // No port to configure: the user was told, and the program ends.
  if (!dialog.start()) return 0;
  QTimer quitCheck;
  if (quitRequested) {
    QObject::connect(&quitCheck, &QTimer::timeout, &dialog, [&] {
      if (quitRequested()) dialog.done(QDialog::Rejected);
    });
    quitCheck.start(kQuitCheckMs);
  }
  dialog.exec();
  // Returns 0 whether the user saved, cancelled, or the quit check closed the window.
  return 0;
}

}  // namespace kelm::rs485
