// mbopc-shots DIR: builds a small configuration (two ports, devices, a
// group and variables) in the configuration window and saves pictures of
// the variable page, the port page and the engineer-mode password dialog
// into DIR. Needs a display: run it under xvfb-run. Nothing is stored: the
// window gets no registry and a scripted prompt. Ends with 1 when a window
// does not show what it should.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <filesystem>

#include "mbopc/ui/config_window.h"
#include "mbopc/ui/password_dialog.h"
#include "mbopc/ui/tree_model.h"
#include "platform/ui/fake_prompt.h"
#include "platform/ui/qt/qt_prompt.h"

namespace fs = std::filesystem;
using namespace kelm;
using namespace kelm::mbopc;

namespace {

bool save_picture(QWidget& widget, const fs::path& file) {
  QApplication::processEvents();
  const bool saved = widget.grab().save(QString::fromStdString(file.string()));
  if (!saved) std::fprintf(stderr, "mbopc-shots: cannot write %s\n", file.c_str());
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: mbopc-shots DIR (under xvfb-run)\n", stderr);
    return 2;
  }
  const fs::path out = argv[1];
  fs::create_directories(out);
  QApplication app(argc, argv);
  ui::installTranslations(app);

  // COM1 and COM2 exist on this imaginary computer; COM7 does not.
  com_port_table table({1, 2});
  config_node root;
  ui::FakePrompt prompt;
  bool ok = true;
  {
    config_window window({&root, &table, nullptr, nullptr, &prompt, true});
    window.show();
    config_editor& editor = window.editor();
    std::string error;
    ser_port* com1 = editor.add_port();
    modbus_device* meter = editor.add_device(com1, error);
    meter->set_name("meter");
    meter->description = "Счётчик электроэнергии";
    modbus_variable* power = editor.add_variable(meter);
    power->set_name("power");
    power->description = "Активная мощность";
    power->dtype = type_float;
    power->read_func = 3;
    power->read_offset = 0x0100;
    config_node* group = editor.add_group(meter);
    for (const char* name : {"u1", "u2", "u3"}) editor.add_variable(group)->set_name(name);
    editor.add_device(com1, error);
    ser_port* com7 = editor.add_port();
    com7->use_com(table, 7);
    editor.add_device(com7, error);
    window.select(com7);
    window.select(power);
    window.tree()->expandAll();
    window.resize(820, 560);

    const QString label = tree_model::label(*meter);
    ok = label == "meter(addr=0)" && window.page() != nullptr;
    ok = save_picture(window, out / "mbopc-config.png") && ok;
    window.select(com7);
    ok = save_picture(window, out / "mbopc-port.png") && ok;
    window.select(com1);
  }
  {
    password_dialog dialog;
    dialog.show();
    dialog.field()->setText("********");
    ok = save_picture(dialog, out / "mbopc-password.png") && ok;
  }
  if (!ok) std::fputs("mbopc-shots: a window did not show what it should\n", stderr);
  return ok ? 0 : 1;
}
