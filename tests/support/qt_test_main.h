#pragma once
// The main of a QtTest program: it runs in sandbox folders of its own, so a
// run by hand never touches the user's settings, inside a QApplication with
// Qt's own texts in Russian as the programs have them. The sandbox goes
// when every test passed.
#include <QApplication>
#include <QTest>

#include "platform/ui/qt/qt_prompt.h"
#include "tests/support/sandbox.h"

namespace kelm::testing {

template <class Test>
int runQtTest(int argc, char** argv) {
  Sandbox sandbox;
  if (!sandbox.enter(argv[0])) return 1;
  const int result = [&] {
    QApplication app(argc, argv);
    ui::installTranslations(app);
    Test test;
    return QTest::qExec(&test, argc, argv);
  }();
  if (result == 0) sandbox.removeIfTemporary();
  return result;
}

}  // namespace kelm::testing
