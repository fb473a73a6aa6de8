/*
 * Implements Prompt with Qt. message shows a modal QMessageBox built from the mapped icon and
 * buttons, then maps the clicked button back. The file methods call QFileDialog's static functions
 * with the caption, proposed name and filter. installTranslations loads Qt's Russian texts. Every
 * dialog is parented to parent_, which may be null.
 */
#include "platform/ui/qt/qt_prompt.h"

#include <QApplication>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

namespace kelm::ui {
namespace {

// Reads the std::string as UTF-8, matching the programs' internal text.
QString q(const std::string& s) {
  return QString::fromStdString(s);
}

QMessageBox::Icon toQt(Icon icon) {
  switch (icon) {
    case Icon::None:
      return QMessageBox::NoIcon;
    case Icon::Information:
      return QMessageBox::Information;
    case Icon::Warning:
      return QMessageBox::Warning;
    case Icon::Error:
      // Qt names its error icon Critical.
      return QMessageBox::Critical;
    case Icon::Question:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons toQt(Buttons buttons) {
  switch (buttons) {
    case Buttons::Ok:
      return QMessageBox::Ok;
    case Buttons::OkCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case Buttons::YesNo:
      return QMessageBox::Yes | QMessageBox::No;
    case Buttons::YesNoCancel:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case Buttons::RetryCancel:
      return QMessageBox::Retry | QMessageBox::Cancel;
    case Buttons::AbortRetryIgnore:
      return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
  }
  return QMessageBox::Ok;
}

// exec returns the chosen StandardButton as an int; Cancel and any other unlisted value become
// Answer::Cancel.
Answer fromQt(int button) {
  switch (button) {
    case QMessageBox::Ok:
      return Answer::Ok;
    case QMessageBox::Yes:
      return Answer::Yes;
    case QMessageBox::No:
      return Answer::No;
    case QMessageBox::Retry:
      return Answer::Retry;
    case QMessageBox::Abort:
      return Answer::Abort;
    case QMessageBox::Ignore:
      return Answer::Ignore;
    default:
      return Answer::Cancel;
  }
}

}  // namespace

Answer QtPrompt::message(const std::string& text, const std::string& caption, Icon icon,
                         Buttons buttons) {
  QMessageBox box(toQt(icon), q(caption), q(text), toQt(buttons), parent_);
  // exec blocks in a local event loop until the box is closed.
  return fromQt(box.exec());
}

std::optional<std::string> QtPrompt::openFile(const FileDialog& dialog) {
  const QString path = QFileDialog::getOpenFileName(parent_, q(dialog.caption),
                                                    q(dialog.defaultName), q(dialog.filter));
  // Qt returns an empty string when the user cancels.
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

std::optional<std::string> QtPrompt::saveFile(const FileDialog& dialog) {
  const QString path = QFileDialog::getSaveFileName(parent_, q(dialog.caption),
                                                    q(dialog.defaultName), q(dialog.filter));
  if (path.isEmpty()) return std::nullopt;
  // Unlike openFile, this appends the default extension to a typed name that has none.
  return withDefaultExtension(path.toStdString(), dialog.defaultExtension);
}

void installTranslations(QApplication& app) {
  // Parented to app, the translator is deleted with the application. If loading fails it is never
  // installed, and Qt's default texts stay.
  auto* translator = new QTranslator(&app);
  // Looks in Qt's translations folder for a "qtbase" file joined by "_" to a Russian locale name.
  if (translator->load(QLocale(QLocale::Russian), "qtbase", "_",
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    app.installTranslator(translator);
}

}  // namespace kelm::ui
