/*
 * Keeps a window behind a notification-area icon. The host filters the window's own events,
 * turning close and minimise into hiding and keeping the icon's tip in step with the title. Clicks
 * on the icon come back through activate, which restores the window centred on its screen. start
 * shows the icon and puts the window away, and serverIcon draws a fallback picture for the icon.
 */
#include "opcframe/window/tray_host.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace kelm::opcframe {

TrayHost::TrayHost(QWidget& window, const QIcon& icon, int tipLength)
    : QObject(&window), window_(window), tipLength_(tipLength) {
  // The icon is parented to the host, and the host to the window, so the icon is destroyed with
  // the window. icon_ is a QPointer, so it reads null once the icon is gone.
  icon_ = new QSystemTrayIcon(icon, this);
  icon_->setToolTip(tipFor(window_.windowTitle(), tipLength_));
  connect(icon_, &QSystemTrayIcon::activated, this, &TrayHost::activate);
  window_.installEventFilter(this);
}

// QString::left returns the whole title when tipLength is at least its length, so short titles
// pass unchanged.
QString TrayHost::tipFor(const QString& title, int tipLength) {
  return title.left(tipLength);
}

bool TrayHost::trayAvailable() const {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayHost::start() {
  icon_->show();
  // The icon is shown before the check so it is in place whenever a tray exists. Without one, the
  // window stays reachable from the task bar.
  if (trayAvailable()) {
    hideToTray();
  } else {
    window_.showMinimized();
  }
}

void TrayHost::activate(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) restore();
}

void TrayHost::restore() {
  // hideToTray disabled the window, so it is enabled again before showing.
  window_.setEnabled(true);
  window_.showNormal();
  // Falls back to the primary screen when the window has none. If neither exists, the window keeps
  // its position.
  if (const QScreen* screen =
          window_.screen() ? window_.screen() : QGuiApplication::primaryScreen()) {
    // The frame geometry is used so the title bar counts when centring. A 400x300 frame centred on
    // an area around (960, 520) ends with its top-left near (760, 370).
    QRect frame = window_.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window_.move(frame.topLeft());
  }
  // Raised and activated only after it is visible, so it comes to the front with focus.
  window_.raise();
  window_.activateWindow();
}

void TrayHost::hideToTray() {
  if (!trayAvailable()) {
    // Nowhere to come back from: keep it in the task bar.
    window_.showMinimized();
    return;
  }
  window_.hide();
  // The window stays disabled while hidden; restore enables it again.
  window_.setEnabled(false);
}

bool TrayHost::eventFilter(QObject* watched, QEvent* event) {
  // Only the watched window's events are handled; anything else passes straight through.
  if (watched != &window_) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Close:
      // Serving goes on: the window only hides.
      event->ignore();
      hideToTray();
      return true;
    case QEvent::WindowStateChange:
      // Without a tray the minimised window is left in the task bar, since hideToTray would only
      // minimise it again.
      if (window_.isMinimized() && trayAvailable()) hideToTray();
      break;
    case QEvent::WindowTitleChange:
      // icon_ can be null if the icon was destroyed before the window.
      if (icon_) icon_->setToolTip(tipFor(window_.windowTitle(), tipLength_));
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

QIcon serverIcon(const QString& mark) {
  QPixmap picture(32, 32);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x1f, 0x5f, 0x9f));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(picture.rect().adjusted(1, 1, -1, -1), 5, 5);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(14);
  painter.setFont(font);
  painter.drawText(picture.rect(), Qt::AlignCenter, mark);
  painter.end();
  return QIcon(picture);
}

}  // namespace kelm::opcframe
