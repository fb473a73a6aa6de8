// A dialog that asks its question through Prompt, driven offscreen: the
// user types a Cyrillic name, presses OK, declines the confirmation once
// (the dialog must stay open and keep the text), then accepts.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/ui/fake_prompt.h"
#include "platform/ui/qt/qt_prompt.h"
#include "tests/support/qt_test_main.h"

namespace {

// The OK button is routed through confirmAndAccept, so the dialog closes only when the prompt
// answers yes, while Cancel rejects directly. The prompt is held by reference and must outlive the
// dialog.
class RenameDialog : public QDialog {
 public:
  RenameDialog(kelm::ui::Prompt& prompt, QWidget* parent = nullptr)
      : QDialog(parent), prompt_(prompt) {
    setWindowTitle(QStringLiteral("Имя линии"));
    name_ = new QLineEdit(this);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(name_);
    layout->addWidget(buttons_);
    // accepted is wired to confirmAndAccept rather than to QDialog::accept; after a "no" answer
    // the dialog stays open and the typed text is kept.
    connect(buttons_, &QDialogButtonBox::accepted, this, &RenameDialog::confirmAndAccept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  }
  QLineEdit* nameEdit() const { return name_; }
  QPushButton* okButton() const { return buttons_->button(QDialogButtonBox::Ok); }

 private:
  void confirmAndAccept() {
    // toStdString yields UTF-8, so the Cyrillic text and the guillemets reach the prompt as one
    // UTF-8 string; the test compares exactly this string.
    const std::string question = "Сохранить имя «" + name_->text().toStdString() + "»?";
    if (prompt_.confirm(question)) accept();
  }

  kelm::ui::Prompt& prompt_;
  QLineEdit* name_;
  QDialogButtonBox* buttons_;
};

}  // namespace

class QtDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void cyrillicInputAndPromptAnswers() {
    kelm::ui::FakePrompt prompt;
    // Answers are used in queue order: the first OK click receives No and the second receives Yes.
    prompt.queueAnswer(kelm::ui::Answer::No);
    prompt.queueAnswer(kelm::ui::Answer::Yes);

    RenameDialog dialog(prompt);
    dialog.show();
    // Waiting for exposure ensures the key and mouse events below reach a shown window.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    const QString typed = QStringLiteral("Линия 1");
    // Characters are sent one at a time with Qt::Key_unknown and the character as the event text,
    // since Cyrillic letters have no Qt key code; the line edit inserts the event text.
    for (const QChar ch : typed)
      QTest::sendKeyEvent(QTest::Click, dialog.nameEdit(), Qt::Key_unknown, QString(ch),
                          Qt::NoModifier);
    QCOMPARE(dialog.nameEdit()->text(), typed);

    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    // 0 is the initial result and equals QDialog::Rejected, so this checks that accept() did not
    // run after the "no" answer.
    QCOMPARE(dialog.result(), 0);

    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), static_cast<int>(QDialog::Accepted));

    const auto shown = prompt.messages();
    // Two messages are expected, one for each OK click.
    QCOMPARE(shown.size(), std::size_t{2});
    QCOMPARE(QString::fromStdString(shown[0].text), QStringLiteral("Сохранить имя «Линия 1»?"));
    QCOMPARE(QString::fromStdString(shown[0].caption), QStringLiteral("Подтверждение"));
    QVERIFY(shown[0].buttons == kelm::ui::Buttons::YesNo);
  }

  void realMessageBoxAnswersThroughQtPrompt() {
    // The one real box: a timer presses its "No" button, and the Russian
    // translation of Qt's buttons is in place.
    kelm::ui::QtPrompt prompt;
    QString buttonText;
    // The timer fires while prompt.message below is running its modal loop, so activeModalWidget
    // returns the message box it opened.
    QTimer::singleShot(50, [&] {
      QWidget* box = QApplication::activeModalWidget();
      QVERIFY(box);
      auto* buttons = box->findChild<QDialogButtonBox*>();
      QVERIFY(buttons);
      QPushButton* no = buttons->button(QDialogButtonBox::No);
      QVERIFY(no);
      buttonText = no->text();
      no->click();
    });
    const auto answer = prompt.message("Удалить прибор?", kelm::ui::kCaptionConfirm,
                                       kelm::ui::Icon::Question, kelm::ui::Buttons::YesNo);
    QVERIFY(answer == kelm::ui::Answer::No);
    // remove('&') strips Qt's mnemonic marker before the translated label is compared.
    QCOMPARE(buttonText.remove('&'), QStringLiteral("Нет"));
  }
};

int main(int argc, char** argv) {
  return kelm::testing::runQtTest<QtDialogTest>(argc, argv);
}

#include "qt_dialog_test.moc"
