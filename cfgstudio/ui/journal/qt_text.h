#pragma once
// UTF-8 texts of the model as Qt strings.
#include <QString>
#include <string_view>

namespace kelm::cfgstudio::journal {

inline QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace kelm::cfgstudio::journal
