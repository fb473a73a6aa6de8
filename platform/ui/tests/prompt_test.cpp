/*
 * Tests FakePrompt's scripted answers and its record of questions, the default extension on save,
 * ConsolePrompt's printed lines and fixed answers, and the display decision from the environment
 * and "--headless".
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/ui/console_prompt.h"
#include "platform/ui/display.h"
#include "platform/ui/fake_prompt.h"

namespace kelm::ui {
namespace {

TEST(FakePrompt, AnswersInOrderThenFirstButtonAndRecordsEverything) {
  FakePrompt prompt;
  prompt.queueAnswer(Answer::No);
  // confirm uses YesNo, so the queued No makes it return false.
  EXPECT_FALSE(prompt.confirm("Удалить?"));
  EXPECT_TRUE(prompt.confirm("Точно?"));  // queue empty: first button, Yes
  prompt.error("Ошибка открытия порта");
  const auto shown = prompt.messages();
  // Three records: two confirms and one error, each captioned by the Prompt helpers.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].caption, "Подтверждение");
  EXPECT_EQ(shown[2].caption, "Ошибка");
  EXPECT_EQ(shown[2].icon, Icon::Error);
  EXPECT_EQ(prompt.lastText(), "Ошибка открытия порта");
}

TEST(FakePrompt, SaveDialogAddsTheDefaultExtension) {
  FakePrompt prompt;
  prompt.queueFile("/tmp/линии");
  prompt.queueFile("/tmp/a.b/conf.xml");
  prompt.queueFile(std::nullopt);
  const FileDialog dialog{"Экспорт", "*.oxw", "config", "oxw"};
  EXPECT_EQ(prompt.saveFile(dialog), "/tmp/линии.oxw");
  // The last component already has the "xml" extension, so it stays; the dot in "a.b" belongs to
  // the folder.
  EXPECT_EQ(prompt.saveFile(dialog), "/tmp/a.b/conf.xml");
  // The queued nullopt cancels; all three dialogs were still recorded.
  EXPECT_EQ(prompt.saveFile(dialog), std::nullopt);
  EXPECT_EQ(prompt.fileDialogs().size(), 3u);
  EXPECT_EQ(withDefaultExtension("/tmp/a.b/conf", "oxw"), "/tmp/a.b/conf.oxw");
}

TEST(ConsolePrompt, PrintsAndTakesTheSafeAnswer) {
  char* buffer = nullptr;
  std::size_t size = 0;
  // open_memstream collects the output in memory; buffer and size are final after fclose, and the
  // buffer must then be freed.
  std::FILE* out = open_memstream(&buffer, &size);
  ConsolePrompt prompt(out);
  EXPECT_EQ(prompt.message("Перезаписать?", kCaptionConfirm, Icon::Question, Buttons::YesNo),
            Answer::No);
  EXPECT_EQ(prompt.message("Готово", kCaptionInfo, Icon::Information, Buttons::Ok), Answer::Ok);
  EXPECT_EQ(prompt.openFile({}), std::nullopt);
  std::fclose(out);
  EXPECT_EQ(std::string(buffer, size), "Подтверждение: Перезаписать?\nИнформация: Готово\n");
  std::free(buffer);
}

TEST(Display, DecidedByEnvironmentAndHeadlessSwitch) {
  // Clearing all three variables leaves only what the test sets. This changes the process
  // environment, so DISPLAY is unset again at the end.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  // "-Embedding" is not "--headless", so here the environment alone decides.
  const char* plain[] = {"rs485opc", "-Embedding"};
  EXPECT_FALSE(hasDisplay(2, plain));
  setenv("DISPLAY", ":0", 1);
  EXPECT_TRUE(hasDisplay(2, plain));
  const char* headless[] = {"rs485opc", "-Embedding", "--headless"};
  EXPECT_FALSE(hasDisplay(3, headless));
  unsetenv("DISPLAY");
}

}  // namespace
}  // namespace kelm::ui
