/*
 * Shows the program log in server mode. ServerLogWindow holds a read-only, unwrapped text and a
 * pause box. addLine appends one line, trims the text to kLogCharacterLimit characters, and
 * scrolls to the end. runServerLogWindow creates the window and its tray host and points the
 * output channel's receiver at addLine. It then runs until the server frame stops, and clears the
 * receiver before the window is destroyed.
 */
#include "mbopc/ui/server_log_window.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>
#include <memory>

#include "opcframe/window/server_window_loop.h"

namespace kelm::mbopc {

ServerLogWindow::ServerLogWindow(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QString::fromUtf8(kServerModeTitle));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  text_ = new QPlainTextEdit(this);
  text_->setObjectName("log");
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setFont(QFont("DejaVu Sans Mono"));
  text_->setMinimumSize(560, 320);
  pause_ = new QCheckBox(QString::fromUtf8(kPauseLogText), this);
  pause_->setObjectName("pause");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_, 1);
  layout->addWidget(pause_);
}

void ServerLogWindow::addLine(const std::string& line) {
  if (pause_->isChecked()) return;
  QString text = QString::fromStdString(line);
  while (text.endsWith('\n') || text.endsWith('\r')) text.chop(1);
  text.remove('\r');
  text_->appendPlainText(text);
  cutToLimit();
  text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
}

// Keeps the last kLogCharacterLimit characters, from the first line start
// among them.
void ServerLogWindow::cutToLimit() {
  QTextDocument* document = text_->document();
  // characterCount() counts the separator after the last line too.
  const int length = document->characterCount() - 1;
  // Example: 40010 characters give a first kept position of 10. If that falls inside a line that
  // starts at 4, the cut moves to the following line start.
  if (length <= kLogCharacterLimit) return;
  const QTextBlock first = document->findBlock(length - kLogCharacterLimit);
  // The block that holds the first kept character starts before it: the
  // cut goes to the next line start (a single overlong line is cut inside).
  int cut = length - kLogCharacterLimit;
  if (first.isValid() && first.position() != cut) {
    const QTextBlock next = first.next();
    if (next.isValid()) cut = next.position();
  }
  QTextCursor cursor(document);
  cursor.setPosition(0);
  cursor.setPosition(cut, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
}

int runServerLogWindow(opcframe::ServerFrame& frame, opcframe::OutputChannel& channel,
                       const std::function<void(ServerLogWindow&, opcframe::TrayHost&)>& started) {
  auto window = std::make_unique<ServerLogWindow>();
  window->resize(720, 420);
  auto* host = new opcframe::TrayHost(*window, opcframe::serverIcon("MB"), kTrayTipLength);
  ServerLogWindow* shown = window.get();
  // The receiver captures a raw pointer to the window. It must not outlive the window.
  channel.setReceiver([shown](const std::string& line, std::int32_t) { shown->addLine(line); });
  host->start();
  if (started) started(*window, *host);
  const int code = opcframe::runUntilServerStops(frame);
  // Cleared before the unique_ptr destroys the window on return, so a later line cannot reach a
  // destroyed window.
  channel.setReceiver({});
  return code;
}

}  // namespace kelm::mbopc
