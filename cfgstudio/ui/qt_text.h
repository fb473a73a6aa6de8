#pragma once
// Our UTF-8 texts as Qt strings.
#include <QString>
#include <string_view>

namespace kelm::cfgstudio::ui {

inline QString qtText(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace kelm::cfgstudio::ui
