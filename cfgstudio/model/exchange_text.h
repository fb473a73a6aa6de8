#pragma once
// What the configurator tells the user when an exchange with the controller
// fails: the link's own texts for a busy port and a socket that cannot be
// made, one general text for everything else.
#include <string_view>

namespace kelm::cfgstudio::model {

inline constexpr std::string_view kExchangeFailed = "Ошибка при обмене с прибором.";

std::string_view exchangeErrorText(int error);

}  // namespace kelm::cfgstudio::model
