#pragma once
// A server-mode window kept in the notification area: it starts hidden
// behind a tray icon whose tip is the window's title (cut to the length the
// server allows); a click on the icon restores the window in the middle of
// the screen, and closing or minimising it hides it again. The host is a
// child of the window, so the icon goes when the window is destroyed.
// Where the desktop has no notification area the window starts minimised
// instead, since a hidden window could never be reached there.
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

class QWidget;

namespace kelm::opcframe {

class TrayHost : public QObject {
  Q_OBJECT

 public:
  TrayHost(QWidget& window, const QIcon& icon, int tipLength);

  // Hides the window and shows the icon.
  void start();

  QSystemTrayIcon* icon() const { return icon_; }
  bool trayAvailable() const;
  // The window's title cut to `tipLength` characters.
  static QString tipFor(const QString& title, int tipLength);

 public Q_SLOTS:
  // The icon's signal; a click (Trigger) restores the window.
  void activate(QSystemTrayIcon::ActivationReason reason);
  void restore();
  void hideToTray();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& window_;
  int tipLength_;
  QPointer<QSystemTrayIcon> icon_;
};

// A plain icon for a server without a picture of its own: a coloured
// square with a short mark.
QIcon serverIcon(const QString& mark);

}  // namespace kelm::opcframe
