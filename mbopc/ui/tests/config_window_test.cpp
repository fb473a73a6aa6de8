// The configuration window driven offscreen through its widgets: adding
// ports until the COM numbers run out, typing into hexadecimal fields,
// duplicating and pasting, saving and loading ".mbc" files, leaving with
// and without saving, and the engineer-mode password dialog. Every box is
// answered by the fake prompt and checked by its exact text.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <filesystem>

#include "mbopc/app/engineer_mode.h"
#include "mbopc/model/node_factory.h"
#include "mbopc/store/registry_configuration.h"
#include "mbopc/ui/config_window.h"
#include "mbopc/ui/duplicate_dialog.h"
#include "mbopc/ui/node_pages.h"
#include "mbopc/ui/password_dialog.h"
#include "mbopc/ui/tree_model.h"
#include "mbopc/ui/window_texts.h"
#include "platform/registry/registry.h"
#include "platform/ui/fake_prompt.h"
#include "platform/ui/qt/qt_prompt.h"
#include "tests/support/qt_test_main.h"

using namespace kelm;
using namespace kelm::mbopc;

namespace {

// A registry location of its own per test, under the sandbox.
int next_registry = 0;

struct Harness {
  explicit Harness(std::set<int> present = {1, 2, 3, 4}, bool engineer = false,
                   const device_templates* templates = nullptr)
      : table(present),
        registry(std::string("SOFTWARE\\KelmTest\\window") + std::to_string(++next_registry)) {
    window = std::make_unique<config_window>(
        config_window_setup{&root, &table, templates, &registry, &prompt, engineer});
    window->show();
    // Keys reach the window's shortcuts only while it is active.
    window->activateWindow();
    // Records whether the window got focus. Tests that send keys check this first.
    active = QTest::qWaitForWindowActive(window.get());
  }
  ~Harness() {
    // The window goes first: its pages refer to the tree.
    window.reset();
  }

  template <typename T>
  T* field(const char* name) const {
    // Finds a widget of the current settings page by object name. Returns nullptr when no page is
    // shown or no widget has that name.
    return window->page() ? window->page()->findChild<T*>(name) : nullptr;
  }
  QStringList labels(const config_node& parent) const {
    QStringList out;
    for (const auto& c : parent.children()) out << tree_model::label(*c);
    return out;
  }
  // Builds a fresh context menu for the current selection and returns its action texts in order.
  QStringList menu_texts() {
    QStringList out;
    const std::unique_ptr<QMenu> menu = window->context_menu();
    for (QAction* a : menu->actions()) out << a->text();
    return out;
  }

  // Declared before root, so it is destroyed after the tree whose ports hold its numbers.
  com_port_table table;
  bool active = false;
  config_node root;
  registry_configuration registry;
  ui::FakePrompt prompt;
  std::unique_ptr<config_window> window;
};

// A port with a device and one variable, made through the buttons.
modbus_variable* build_small_tree(Harness& h) {
  // Each add click selects what it made, so every following click adds one level deeper.
  h.window->select(nullptr);
  h.window->add_button()->click();  // COM1
  h.window->add_button()->click();  // dev1 on it
  h.window->add_button()->click();  // var1 in it
  return dynamic_cast<modbus_variable*>(h.window->selected());
}

}  // namespace

class ConfigWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // The captions move from port to device to variable as each add selects the new node. At a
  // variable the add button is hidden.
  void buttonsFollowTheSelection() {
    Harness h;
    QCOMPARE(h.window->windowTitle(), QString(ui_text::kTitle));
    QCOMPARE(h.window->add_button()->text(), QString("&Добавить порт"));
    QVERIFY(h.window->delete_button()->isHidden());
    h.window->add_button()->click();
    QCOMPARE(h.window->page_title()->text(), QString("Настройки порта"));
    QCOMPARE(h.window->add_button()->text(), QString("&Добавить прибор"));
    QCOMPARE(h.window->delete_button()->text(), QString("&Удалить порт"));
    h.window->add_button()->click();
    QCOMPARE(h.window->page_title()->text(), QString("Настройки прибора"));
    QCOMPARE(h.labels(*h.root.children()[0]), QStringList{"dev1(addr=0)"});
    h.window->add_button()->click();
    QCOMPARE(h.window->page_title()->text(), QString("Настройки переменной"));
    QVERIFY(h.window->add_button()->isHidden());
    QCOMPARE(h.window->delete_button()->text(), QString("&Удалить переменную"));
    // The selected node is the tree view's current item.
    QCOMPARE(h.window->model()->node(h.window->tree()->currentIndex()), h.window->selected());
  }

  // All 32 numbers are present. Ports are added alternately by the button and by the Insert key,
  // which is the reason for the focus check. After 32, the button and menu entry are gone and
  // Insert adds nothing.
  void noNewPortWhenAll32AreUsed() {
    std::set<int> all;
    for (int n = 1; n <= 32; ++n) all.insert(n);
    Harness h(all);
    for (int n = 1; n <= 32; ++n) {
      h.window->select(nullptr);
      QVERIFY(h.window->add_button()->isVisible());
      QVERIFY(h.menu_texts().contains("&Добавить порт"));
      // The Insert key does what the button does.
      if (n % 2 == 0) {
        QVERIFY(h.active);
        QTest::keyClick(h.window->tree(), Qt::Key_Insert);
      } else {
        h.window->add_button()->click();
      }
      QCOMPARE(h.window->selected()->name(), "COM" + std::to_string(n));
    }
    h.window->select(nullptr);
    QVERIFY(!h.window->add_button()->isVisible());
    QVERIFY(!h.menu_texts().contains("&Добавить порт"));
    QTest::keyClick(h.window->tree(), Qt::Key_Insert);
    QCOMPARE(h.root.children().size(), 32u);

    // Deleting one (confirmed with its exact question) offers a port again.
    h.window->select(h.root.children()[4].get());
    // queueAnswer gives the answer to the next confirm box. The fake prompt records its text and
    // caption for the checks below.
    h.prompt.queueAnswer(ui::Answer::Yes);
    h.window->delete_button()->click();
    QCOMPARE(h.prompt.lastText(), std::string("Вы хотите удалить порт \"COM5\", продолжить?"));
    QCOMPARE(h.prompt.messages().back().caption, std::string("Подтверждение"));
    // After COM5 is deleted, the selection moves to its next sibling, COM6.
    QCOMPARE(h.window->selected()->name(), std::string("COM6"));  // the next sibling
    h.window->select(nullptr);
    QVERIFY(h.window->add_button()->isVisible());
  }

  void hexadecimalFieldsKeepOnlyHexDigits() {
    Harness h;
    modbus_variable* variable = build_small_tree(h);
    QVERIFY(variable);
    auto* read_address = h.field<QLineEdit>("read_address");
    QVERIFY(read_address && read_address->isVisible());
    // A new variable's read address shows as four hex digits.
    QCOMPARE(read_address->text(), QString("0000"));
    read_address->clear();
    QTest::keyClicks(read_address, "12x4");
    // The x is filtered while typing, leaving 124, and the edit marks the page as changed.
    QCOMPARE(read_address->text(), QString("124"));
    QVERIFY(h.window->page_changed());

    // The write address shows only with a write function; choosing one
    // starts it at 0.
    auto* write_address = h.field<QLineEdit>("write_address");
    auto* write_function = h.field<QComboBox>("write_function");
    // Without a write function the write address is hidden. Key_Down picks the next entry, and
    // QTRY_VERIFY waits until the field shows.
    QVERIFY(!write_address->isVisible());
    write_function->setFocus();
    QTest::keyClick(write_function, Qt::Key_Down);
    QTRY_VERIFY(write_address->isVisible());
    QCOMPARE(write_address->text(), QString("0000"));
    QTest::keyClicks(write_address, "gA");
    // The field already holds four digits, so g (not hex) and A (a fifth digit) are both dropped.
    QCOMPARE(write_address->text(), QString("0000"));  // at most four digits

    // Leaving the node applies the page.
    h.window->select(variable->parent());
    QCOMPARE(variable->read_offset, 0x124);
    QCOMPARE(variable->write_func, 5);
  }

  void refusedNamesAndAddressesKeepTheOldValues() {
    Harness h;
    build_small_tree(h);
    h.window->select(h.root.children()[0].get());
    h.window->add_button()->click();  // dev2 at address 1
    auto* dev2 = dynamic_cast<modbus_device*>(h.window->selected());
    QVERIFY(dev2);
    // Address 0 and the name dev1 both belong to dev1, so apply must refuse them.
    h.field<QSpinBox>("address")->setValue(0);  // dev1's
    auto* name = h.field<QLineEdit>("name");
    name->clear();
    QTest::keyClicks(name, "dev1");
    // Selecting nothing applies the page. The taken values are refused without a message, so dev2
    // keeps address 1 and its name.
    h.window->select(nullptr);
    QCOMPARE(dev2->address, 1);
    QCOMPARE(dev2->name(), std::string("dev2"));

    h.window->select(dev2);
    // A free address and a free name are both taken on apply, as the labels show.
    h.field<QSpinBox>("address")->setValue(7);
    h.field<QLineEdit>("name")->clear();
    QTest::keyClicks(h.field<QLineEdit>("name"), "pump");
    h.window->select(nullptr);
    QCOMPARE(dev2->address, 7);
    QCOMPARE(h.labels(*h.root.children()[0]), (QStringList{"dev1(addr=0)", "pump(addr=7)"}));
  }

  // Per the cases, a period under 11 or over 99999 is replaced by 1000 on apply. Stop-bit index 0
  // stores 0 and index 1 stores 2.
  void portPageReplacesValuesOutOfRange() {
    struct Case {
      int period;
      int want_period;
      int stop_index;
      int want_stop;
    };
    const Case cases[] = {
        {5, 1000, 0, 0},      {10, 1000, 1, 2},     {11, 11, 0, 0},
        {99999, 99999, 1, 2}, {100000, 1000, 0, 0},
    };
    for (const Case& c : cases) {
      Harness h;
      h.window->add_button()->click();
      auto* port = dynamic_cast<ser_port*>(h.window->selected());
      QVERIFY(port);
      h.field<QSpinBox>("period")->setValue(c.period);
      QComboBox* stop = nullptr;
      // The stop-bit box has no object name. It is found as the combo with exactly two items whose
      // first item is "1".
      for (QComboBox* box : h.window->page()->findChildren<QComboBox*>()) {
        if (box->count() == 2 && box->itemText(0) == "1") stop = box;
      }
      QVERIFY(stop);
      stop->setCurrentIndex(c.stop_index);
      h.window->select(nullptr);
      QCOMPARE(port->period, c.want_period);
      QCOMPARE(port->stopbits, c.want_stop);
    }

    // Choosing another COM number renames the port and frees the old one.
    Harness h;
    h.window->add_button()->click();
    auto* com = h.field<QComboBox>("com");
    QCOMPARE(com->currentText(), QString("COM1"));
    QCOMPARE(com->itemText(4), QString("COM5 (нет)"));
    com->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, the user signal the page reacts to, so the signal
    // is emitted by hand.
    emit com->activated(2);
    config_node* port = h.window->selected();
    h.window->select(nullptr);
    QCOMPARE(port->name(), std::string("COM3"));
    QCOMPARE(h.labels(h.root), QStringList{"COM3"});
    h.window->add_button()->click();
    // Index 2 was COM3. The port is renamed, and COM1 is free again for the next port.
    QCOMPARE(h.window->selected()->name(), std::string("COM1"));
  }

  void readFunctionIsFixedAtTheNoReplyAddress() {
    Harness h;
    modbus_variable* variable = build_small_tree(h);
    // Placing the device at 255 fixes the variable's read function.
    variable->device()->place_on_port(255);
    // Selecting away and back rebuilds the page, so it reflects the new address.
    h.window->select(variable->parent());
    h.window->select(variable);
    auto* read = h.field<QComboBox>("read_function");
    QVERIFY(!read->isEnabled());
    QCOMPARE(read->currentText(), QString("Отсутствует"));
    QVERIFY(!h.field<QLineEdit>("read_address")->isVisible());
  }

  void duplicateNamesSkipTakenOnes() {
    Harness h;
    modbus_variable* source = build_small_tree(h);
    source->set_name("var3");
    h.window->select(source);
    QVERIFY(h.menu_texts().contains("Создать дубликаты пе&ременной"));
    // The dialog is built directly on the window's editor and prompt instead of being opened from
    // the menu.
    duplicate_dialog dialog(h.window->editor(), *source, h.prompt);
    dialog.show();
    dialog.start_name()->setText("var3");
    dialog.name_step()->setValue(2);
    dialog.copies()->setValue(2);
    dialog.read_start()->clear();
    // The dialog's read start filters like the page fields, so "1x0" becomes "10".
    QTest::keyClicks(dialog.read_start(), "1x0");
    QCOMPARE(dialog.read_start()->text(), QString("10"));
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
      if (b->text() == "&Создать") b->click();
    }
    QTRY_VERIFY(!dialog.isVisible());
    const config_node& device = *source->parent();
    QCOMPARE(h.labels(device), (QStringList{"var3", "var5", "var7"}));
    // From var3 with step 2 the copies are var5 and var7. 0x11 is one step above the start 0x10,
    // so the dialog's read step is 1 here.
    QCOMPARE(static_cast<const modbus_variable&>(*device.children()[2]).read_offset, 0x11);

    // An empty start name is refused with its message; the dialog stays.
    duplicate_dialog again(h.window->editor(), *source, h.prompt);
    again.show();
    again.start_name()->setText("  ");
    for (QPushButton* b : again.findChildren<QPushButton*>()) {
      if (b->text() == "&Создать") b->click();
    }
    QCOMPARE(h.prompt.lastText(), std::string("Начальное имя переменной не может быть пустым."));
    QCOMPARE(h.prompt.messages().back().caption, std::string("Ошибка"));
    QVERIFY(again.isVisible());
    QCOMPARE(device.children().size(), 3u);
  }

  void aDevicePastedTwiceGetsTwoAddressesAndNames() {
    Harness h;
    build_small_tree(h);
    config_node* port = h.root.children()[0].get();
    config_node* device = port->children()[0].get();
    h.window->select(device);
    QVERIFY(h.menu_texts().contains("Копировать в &буфер обмена"));
    h.window->copy_command();
    h.window->select(port);
    QVERIFY(h.menu_texts().contains("&Вставить из буфера обмена"));
    h.window->paste_command();
    // Paste selects the new device, so the port is selected again before the second paste.
    h.window->select(port);
    h.window->paste_command();
    QCOMPARE(h.labels(*port), (QStringList{"dev1(addr=0)", "dev2(addr=1)", "dev3(addr=2)"}));
    QCOMPARE(h.window->selected(), port->children()[2].get());
    QCOMPARE(port->children()[2]->children().size(), 1u);  // with its variable
    QVERIFY(h.window->configuration_changed());
  }

  void saveAndLoadAnMbcFileRoundTrip() {
    Harness h;
    modbus_variable* variable = build_small_tree(h);
    variable->read_offset = 0x40;
    h.window->select(h.root.children()[0].get());
    h.window->add_button()->click();  // dev2
    // KELM_TEST_TMP must be set. The old file is removed first, so exists() proves that this save
    // wrote it.
    const std::string path = std::string(std::getenv("KELM_TEST_TMP")) + "/round.mbc";
    std::filesystem::remove(path);

    // queueFile answers the next file dialog with path. The dialog's filter is recorded and
    // checked below.
    h.prompt.queueFile(path);
    QPushButton* save = nullptr;
    for (QPushButton* b : h.window->findChildren<QPushButton*>()) {
      if (b->text() == ui_text::kSave) save = b;
    }
    QVERIFY(save);
    save->click();
    QVERIFY(std::filesystem::exists(path));
    QCOMPARE(h.prompt.fileDialogs().back().filter,
             std::string("Файлы конфигурации (*.mbc);;Все файлы (*.*)"));
    const QStringList saved = h.labels(*h.root.children()[0]);

    // Change the tree, then load the file back over it.
    h.window->select(h.root.children()[0].get());
    // Deleting the only port with Yes empties the tree before the load.
    h.prompt.queueAnswer(ui::Answer::Yes);
    h.window->delete_command();
    QVERIFY(h.root.children().empty());
    h.prompt.queueFile(path);
    h.window->load_command();
    QCOMPARE(h.root.children().size(), 1u);
    QCOMPARE(h.labels(*h.root.children()[0]), saved);
    // After a load, the first top-level item is selected.
    QCOMPARE(h.window->selected(), h.root.children()[0].get());  // the first item
    const auto& loaded =
        static_cast<const modbus_variable&>(*h.root.children()[0]->children()[0]->children()[0]);
    QCOMPARE(loaded.read_offset, 0x40);

    // Loading over the same ports: the old tree gives its numbers back.
    h.window->select(h.root.children()[0]->children()[1].get());
    h.field<QLineEdit>("name")->setText("renamed");
    // setText does not emit textEdited, so the signal is emitted by hand to mark the page as
    // edited.
    emit h.field<QLineEdit>("name")->textEdited("renamed");
    h.prompt.queueFile(path);
    h.window->load_command();
    QCOMPARE(h.labels(h.root), QStringList{"COM1"});
    QCOMPARE(h.labels(*h.root.children()[0]), saved);

    // A file that is not a configuration is refused and the tree stays.
    const std::string bad = std::string(std::getenv("KELM_TEST_TMP")) + "/bad.mbc";
    {
      std::FILE* f = std::fopen(bad.c_str(), "wb");
      std::fputs("not a file", f);
      std::fclose(f);
    }
    h.prompt.queueFile(bad);
    h.window->load_command();
    QCOMPARE(h.prompt.messages().back().caption, std::string("Ошибка"));
    QVERIFY(!h.prompt.lastText().empty());
    QCOMPARE(h.labels(*h.root.children()[0]), saved);
  }

  void leavingAsksOnlyWhenChangedAndSavesOnlyOnYes() {
    {
      Harness h;
      h.window->exit_button()->click();
      // An untouched window closes without any question.
      QVERIFY(h.prompt.messages().empty());
      QVERIFY(!h.window->isVisible());
    }
    {
      Harness h;
      build_small_tree(h);
      h.prompt.queueAnswer(ui::Answer::Cancel);
      // Cancel on the save question keeps the window open.
      h.window->exit_button()->click();
      QCOMPARE(h.prompt.lastText(), std::string("Конфигурация изменилась, сохранить?"));
      QCOMPARE(h.prompt.messages().back().caption, std::string("Завершение работы"));
      QVERIFY(h.prompt.messages().back().buttons == ui::Buttons::YesNoCancel);
      QVERIFY(h.window->isVisible());

      // No closes the window without saving, so the registry holds no ports.
      h.prompt.queueAnswer(ui::Answer::No);
      h.window->close();
      QVERIFY(!h.window->isVisible());
      // The table outlives the tree whose ports hold its numbers.
      com_port_table other{{1}};
      config_node stored;
      load_context context;
      context.com_table = &other;
      h.registry.load(stored, context);
      QVERIFY(stored.children().empty());
    }
    {
      Harness h;
      modbus_variable* variable = build_small_tree(h);
      // An edit still on the page is saved too.
      auto* read_address = h.field<QLineEdit>("read_address");
      read_address->clear();
      QTest::keyClicks(read_address, "7f");
      h.prompt.queueAnswer(ui::Answer::Yes);
      h.window->exit_button()->click();
      QVERIFY(!h.window->isVisible());
      QCOMPARE(variable->read_offset, 0x7f);
      // The table outlives the tree whose ports hold its numbers.
      com_port_table other{{1}};
      config_node stored;
      load_context context;
      context.com_table = &other;
      QVERIFY(h.registry.load(stored, context));
      QCOMPARE(stored.children().size(), 1u);
      const auto& var =
          static_cast<const modbus_variable&>(*stored.children()[0]->children()[0]->children()[0]);
      QCOMPARE(var.read_offset, 0x7f);
    }
  }

  // Two template devices are made. The first has a description, which its submenu entry shows
  // instead of its name; the second shows its name.
  void standardDevicesComeFromTheTemplateSubmenu() {
    device_templates templates;
    for (const char* name : {"DV105", "DV110"}) {
      auto device = std::make_unique<modbus_device>();
      device->set_name(name);
      // name[4] is the last character of each name, so the two templates get different obj_ids.
      device->obj_id = std::string("0A0B0C0D-0000-0000-0000-00000000010") + name[4];
      device->protection = protect_no_children;
      device->add_child(std::make_unique<modbus_variable>())->set_name("t");
      templates.add(std::move(device));
    }
    templates.all()[0]->description = "Регулятор температуры";
    Harness h({1}, false, &templates);
    h.window->add_button()->click();
    const std::unique_ptr<QMenu> menu = h.window->context_menu();
    QMenu* submenu = nullptr;
    for (QAction* a : menu->actions()) {
      if (a->text() == "Добавить &стандартный прибор") submenu = a->menu();
    }
    QVERIFY(submenu);
    QStringList labels;
    for (QAction* a : submenu->actions()) labels << a->text();
    QCOMPARE(labels, (QStringList{"Регулятор температуры", "DV110"}));
    // Triggering the second entry adds DV110 on the selected port at address 0, bound to that
    // template's obj_id.
    submenu->actions()[1]->trigger();
    auto* added = dynamic_cast<modbus_device*>(h.window->selected());
    QVERIFY(added);
    QCOMPARE(tree_model::label(*added), QString("DV110(addr=0)"));
    QCOMPARE(added->obj_id, templates.all()[1]->obj_id);
    // A bound device takes no variables of its own.
    QVERIFY(h.window->add_button()->isHidden());
    QVERIFY(!h.menu_texts().contains("&Добавить переменную"));
  }

  void deleteAnsweredNoKeepsTheNode() {
    Harness h;
    modbus_variable* variable = build_small_tree(h);
    h.prompt.queueAnswer(ui::Answer::No);
    // The Delete key asks the same question as the delete button. No leaves the variable in place
    // and selected.
    QTest::keyClick(h.window->tree(), Qt::Key_Delete);
    QCOMPARE(h.prompt.lastText(),
             std::string("Вы хотите удалить переменную \"var1\", продолжить?"));
    QCOMPARE(h.window->selected(), variable);
    QCOMPARE(variable->parent()->children().size(), 1u);
    h.prompt.queueAnswer(ui::Answer::Yes);
    QTest::keyClick(h.window->tree(), Qt::Key_Delete);
    QVERIFY(h.root.children()[0]->children()[0]->children().empty());
    // Deleting with Yes selects the parent device, so the device page title shows.
    QCOMPARE(h.window->page_title()->text(), QString("Настройки прибора"));  // the parent
  }

  // Engineer mode changes the title and adds the XML export entry, and export writes the file
  // without any message. A plain window lacks the entry.
  void engineerModeTitleAndExportCommand() {
    Harness h({1}, true);
    QCOMPARE(h.window->windowTitle(), QString("OPC-сервер для приборов MODBUS (инженерный режим)"));
    QVERIFY(h.menu_texts().contains("Сохранить конфигурацию в XML-файл"));
    build_small_tree(h);
    const std::string path = std::string(std::getenv("KELM_TEST_TMP")) + "/export.xml";
    h.prompt.queueFile(path);
    h.window->export_xml_command();
    QVERIFY(std::filesystem::exists(path));
    QVERIFY(h.prompt.messages().empty());

    Harness plain({1}, false);
    QVERIFY(!plain.menu_texts().contains("Сохранить конфигурацию в XML-файл"));
  }

  void passwordDialogOpensEngineerModeOnlyForTheRightPassword() {
    // Settings are written through write_engineer_settings, then plain values are overwritten in
    // the same key. The cases expect only the password given to write_engineer_settings to be
    // accepted, not the plain stored value.
    QVERIFY(write_engineer_settings("test-word", "test-secret-1"));
    {
      registry::RegKey key;
      QVERIFY(key.open(registry::Hive::CurrentUser, kEngineerKey, registry::Access::Full,
                       registry::OpenMode::Create) == registry::Status::Success);
      key.writeString("EngineerMode", "test-word");
      key.writeString("EngineerModePassword", "stored-but-wrong");
    }
    struct Case {
      const char* typed;
      bool ok_pressed;
      bool want;
    };
    const Case cases[] = {
        {"test-secret-1", true, true},
        {"test-secret-2", true, false},
        {"TEST-SECRET-1", true, false},
        {"test-secret-1", false, false},
    };
    for (const Case& c : cases) {
      bool shown_hidden = false;
      QString title;
      // A zero-delay timer fires once the modal dialog's event loop runs. It finds the dialog as
      // the active modal widget, records its title and echo mode, types the text, and closes it
      // with accept or reject.
      QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<password_dialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        title = dialog->windowTitle();
        shown_hidden = dialog->field()->echoMode() == QLineEdit::Password;
        QTest::keyClicks(dialog->field(), c.typed);
        if (c.ok_pressed) {
          dialog->accept();
        } else {
          dialog->reject();
        }
      });
      // The text must match exactly: a change of letter case fails, and Cancel gives false even
      // with the right text.
      const bool on =
          try_engineer_mode(read_engineer_settings(), [] { return ask_engineer_password(); });
      QCOMPARE(on, c.want);
      QCOMPARE(title, QString("Введите пароль инженерного режима"));
      QVERIFY(shown_hidden);
      // A refusal shows no message.
      for (QWidget* w : QApplication::topLevelWidgets()) {
        QVERIFY(!(qobject_cast<QMessageBox*>(w) && w->isVisible()));
      }
    }
  }
};

// Hands argc and argv to the shared Qt test runner for ConfigWindowTest, whose private slots are
// its test functions.
int main(int argc, char** argv) {
  return kelm::testing::runQtTest<ConfigWindowTest>(argc, argv);
}

#include "config_window_test.moc"
