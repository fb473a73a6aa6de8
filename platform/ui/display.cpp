/*
 * Decides from the command line and the environment whether windows may be opened.
 */
#include "platform/ui/display.h"

#include <cstdlib>
#include <cstring>

namespace kelm::ui {
namespace {

bool set(const char* name) {
  // A variable set to an empty string counts as unset.
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

bool hasDisplay(int argc, const char* const* argv) {
  // argv[0] is skipped; "--headless" anywhere wins over any display variable.
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--headless") == 0) return false;
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

}  // namespace kelm::ui
