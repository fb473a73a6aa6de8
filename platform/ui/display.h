#pragma once
// Whether a program may open windows: a display must be reachable (DISPLAY
// or WAYLAND_DISPLAY, or an explicit QT_QPA_PLATFORM) and the command line
// must not ask for "--headless". Server modes decide this before creating
// any application object, because a Qt GUI application aborts without one.
namespace kelm::ui {

bool hasDisplay(int argc, const char* const* argv);

}  // namespace kelm::ui
