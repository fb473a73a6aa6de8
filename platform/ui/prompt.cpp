/*
 * Appends the extension only when the last path component has no dot. "/tmp/a.b/conf" gains ".oxw"
 * because its dot lies before the last slash, while "conf.xml" is kept. An empty path or extension
 * returns the path unchanged.
 */
#include "platform/ui/prompt.h"

namespace kelm::ui {

std::string withDefaultExtension(const std::string& path, const std::string& extension) {
  if (extension.empty() || path.empty()) return path;
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return path;
  return path + "." + extension;
}

}  // namespace kelm::ui
