#pragma once
// Item IDs: checking their form, splitting them into levels, and the key
// under which the service finds them (folded to lower case when the driver
// asks for case-insensitive IDs).
#include <string>
#include <string_view>
#include <vector>

namespace kelm::opc {

// Lower-cases ASCII and Cyrillic letters (Windows compares item IDs with a
// case-insensitive compare that knows both); other bytes stay as they are.
std::string foldCase(std::string_view utf8);

// An ID is valid when it is not empty, has no empty level and no control
// character.
bool isValidItemId(std::string_view itemId, char separator);

std::vector<std::string_view> splitLevels(std::string_view path, char separator);

}  // namespace kelm::opc
