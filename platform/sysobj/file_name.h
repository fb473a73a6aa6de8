#pragma once
// Names that programs give to locks and logs ("KELM.RS485.STARTED",
// "UX5-OPC-exe") become file names: this keeps them to one harmless path
// component, whatever they contain.
#include <string>
#include <string_view>

namespace kelm::sysobj {

// Letters, digits, '.', '-' and '_' stay; anything else becomes '_'; a name
// that is empty or starts with '.' gets a leading '_'. Then the extension.
std::string safeFileName(std::string_view name, std::string_view extension);

}  // namespace kelm::sysobj
