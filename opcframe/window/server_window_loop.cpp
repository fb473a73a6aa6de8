#include "opcframe/window/server_window_loop.h"

#include <QApplication>
#include <QMetaObject>
#include <thread>

namespace kelm::opcframe {

int runUntilServerStops(ServerFrame& frame) {
  // Closing the window only hides it; the server decides when the loop ends.
  QApplication::setQuitOnLastWindowClosed(false);
  std::thread waiter([&frame] {
    frame.waitForQuit();
    // Queued: it runs inside the loop even when the quit came before it.
    // exit(), not quit(): quit() first asks the windows to close, and a
    // server window refuses (it only hides).
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  });
  const int code = QApplication::exec();
  // A loop that ended some other way still releases the waiter.
  frame.quit();
  waiter.join();
  return code;
}

}  // namespace kelm::opcframe
