/*
 * Turns any name into one path component; for example "a/b c" with ".lock" gives "a_b_c.lock".
 */
#include "platform/sysobj/file_name.h"

namespace kelm::sysobj {

std::string safeFileName(std::string_view name, std::string_view extension) {
  std::string out;
  out.reserve(name.size() + extension.size() + 1);
  // The prefix turns ".." into "_..", so no result names a parent folder or a hidden file.
  if (name.empty() || name.front() == '.') out += '_';
  for (char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    out += plain ? c : '_';
  }
  out += extension;
  return out;
}

}  // namespace kelm::sysobj
