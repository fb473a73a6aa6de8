#pragma once
// A parameter entry's value as the user sees and types it: shown by its
// value type, edited within the limits of its description.
#include <string>
#include <string_view>

#include "cfgstudio/description/catalogue.h"
#include "cfgstudio/model/config_file.h"

namespace kelm::cfgstudio::model {

namespace value_texts {
inline constexpr std::string_view kOn = "Вкл";
inline constexpr std::string_view kOff = "Выкл";
inline constexpr std::string_view kUnknownType = "не известный тип";
inline constexpr std::string_view kNoSymbol = "не найден параметр";
inline constexpr std::string_view kBadValue = "Значение параметра не корректно!";
}  // namespace value_texts

// The value by its type: "Вкл"/"Выкл" (0), decimal (1 to 5), "%f" (6), the
// text (8, Windows-1251 on file), "не известный тип" otherwise. Values
// shorter than their type are read as far as they go.
std::string formatValue(const ConfigParameter& parameter);

// For a symbolic parameter: the first symbol whose value equals the value's
// first byte (its Russian name, else its name), or "не найден параметр".
std::string formatSymbol(const ConfigParameter& parameter,
                         const description::ParameterDescription& description);

// A symbol's displayed name.
std::string symbolName(const description::ParameterSymbol& symbol);

// The default shown for an entry: the module's parameter reference's own
// default when it has one, otherwise the description's (for type 0 as
// "Вкл"/"Выкл"; for a symbolic parameter the symbol it names).
std::string formatDefault(const ConfigParameter& parameter,
                          const description::ParameterDescription& description,
                          const description::ParameterReference* reference);

// Checks `text` against the value type and the limits `min` and `max`
// (empty = no limit) and stores it into the entry; false leaves the entry
// unchanged. Type 8 takes UTF-8 and stores Windows-1251 with its zero byte,
// so the value length follows the text.
bool applyText(ConfigParameter& parameter, std::string_view text, std::string_view min,
               std::string_view max);

// A list choice: "Вкл"/"Выкл" for type 0; for a symbolic parameter the
// displayed name of one of its symbols. False when it names none.
bool applyChoice(ConfigParameter& parameter, std::string_view choice,
                 const description::ParameterDescription& description);

}  // namespace kelm::cfgstudio::model
