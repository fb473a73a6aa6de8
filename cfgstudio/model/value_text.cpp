/*
 * Turns an entry's raw little-endian value bytes into display text by value type, and parses typed
 * text or a chosen list entry back into those bytes. Reads take at most the type's width from the
 * front of the value. Stores go through storeLow, which keeps the value's length, so only floats,
 * text and an empty switch can change it. An edit is first checked, strictly or loosely by type,
 * against optional min and max limits, and a refused edit returns before any byte is written.
 */
#include "cfgstudio/model/value_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "cfgstudio/description/scanner_state.h"
#include "platform/text/codepage.h"

namespace kelm::cfgstudio::model {
namespace {

// Stops at the value's end as well as at width, so {0x07} read as four bytes gives 7.
std::uint32_t lowBytes(const Bytes& value, std::size_t width) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width && i < value.size(); ++i) {
    v |= static_cast<std::uint32_t>(value[i]) << (8 * i);
  }
  return v;
}

// Fills only the bytes that already exist: the number's low four bytes go little-endian into
// indices 0 to 3, and any later byte becomes 0. For example, -100 into two bytes gives {0x9C,
// 0xFF}.
void storeLow(Bytes& value, std::int64_t number) {
  const auto bits = static_cast<std::uint64_t>(number);
  for (std::size_t i = 0; i < value.size(); ++i) {
    value[i] = static_cast<std::uint8_t>(i < 4 ? bits >> (8 * i) : 0);
  }
}

std::string_view trimmed(std::string_view text) {
  return description::trimSpaces(text);
}

// An optional minus sign and digits only; empty counts as 0.
bool signedInteger(std::string_view text, std::int64_t& out) {
  text = trimmed(text);
  out = 0;
  if (text.empty()) return true;
  bool negative = false;
  if (text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
    if (text.empty()) return false;
  }
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // Refuses a digit once out exceeds max/10 - 10, so out * 10 + digit cannot overflow.
    if (out > std::numeric_limits<std::int64_t>::max() / 10 - 10) return false;
    out = out * 10 + (c - '0');
  }
  if (negative) out = -out;
  return true;
}

// 64-bit decimal read without a format check (as atoll).
std::int64_t looseInteger(std::string_view text) {
  const std::string s(text);
  // strtoll reads leading digits and stops at the first other character: "12a" gives 12 and "abc"
  // gives 0.
  return std::strtoll(s.c_str(), nullptr, 10);
}

// An optional minus sign, digits and at most one decimal point.
bool decimalFraction(std::string_view text, double& out) {
  text = trimmed(text);
  std::string_view body = text;
  if (!body.empty() && body[0] == '-') body.remove_prefix(1);
  int points = 0;
  int digits = 0;
  for (char c : body) {
    if (c == '.') {
      ++points;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  if (points > 1) return false;
  // Text without digits, such as "-" or ".", gives 0; otherwise strtod reads the trimmed text,
  // sign included.
  out = digits == 0 ? 0.0 : std::strtod(std::string(text).c_str(), nullptr);
  return true;
}

template <class T>
bool withinLimits(T value, std::string_view min, std::string_view max,
                  T (*read)(std::string_view)) {
  // A limit of only spaces means no limit. A given limit is read with the caller's reader, so a
  // min of "1" refuses the 0 that "abc" loosely reads as.
  if (!trimmed(min).empty() && value < read(min)) return false;
  if (!trimmed(max).empty() && value > read(max)) return false;
  return true;
}

std::int64_t readSigned(std::string_view text) {
  std::int64_t v = 0;
  return signedInteger(text, v) ? v : looseInteger(trimmed(text));
}
double readFraction(std::string_view text) {
  return std::strtod(std::string(trimmed(text)).c_str(), nullptr);
}

}  // namespace

std::string formatValue(const ConfigParameter& p) {
  const Bytes& v = p.value;
  char buffer[64];
  switch (p.valueType) {
    case 0:
      return std::string(!v.empty() && v[0] == 1 ? value_texts::kOn : value_texts::kOff);
    case 1:
      return std::to_string(static_cast<std::int16_t>(lowBytes(v, 2)));
    case 2:
      return std::to_string(lowBytes(v, 1));
    case 3:
      return std::to_string(lowBytes(v, 2));
    case 4:
    case 5:
      return std::to_string(static_cast<std::int32_t>(lowBytes(v, 4)));
    case 6: {
      const std::uint32_t bits = lowBytes(v, 4);
      float f = 0;
      std::memcpy(&f, &bits, sizeof f);
      // "%f" prints six decimals, so 1.5 becomes "1.500000"; even the largest float needs under 50
      // characters, which fits the buffer.
      std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(f));
      return buffer;
    }
    case 8: {
      std::string_view text(reinterpret_cast<const char*>(v.data()), v.size());
      text = text.substr(0, text.find('\0'));
      return text::toUtf8(text, text::Codepage::Cp1251);
    }
    default:
      return std::string(value_texts::kUnknownType);
  }
}

std::string symbolName(const description::ParameterSymbol& symbol) {
  return symbol.russianName.empty() ? symbol.name : symbol.russianName;
}

std::string formatSymbol(const ConfigParameter& p, const description::ParameterDescription& d) {
  const int first = p.value.empty() ? 0 : p.value[0];
  for (const auto& symbol : d.symbols) {
    if (symbol.value == first) return symbolName(symbol);
  }
  return std::string(value_texts::kNoSymbol);
}

std::string formatDefault(const ConfigParameter& p, const description::ParameterDescription& d,
                          const description::ParameterReference* reference) {
  const bool own = reference != nullptr && !reference->defaultValue.empty();
  const std::string& text = own ? reference->defaultValue : d.defaultValue;
  // A symbolic parameter without its own reference default looks the number up among its symbols.
  // An unmatched 0 still shows the first symbol, and any other unmatched number shows nothing.
  if (!d.simple && !own) {
    const int n = description::decimalValue(text);
    const int position = d.findSymbol(n);
    if (position >= 0) return symbolName(d.symbols[static_cast<std::size_t>(position)]);
    if (n == 0 && !d.symbols.empty()) return symbolName(d.symbols.front());
    return {};
  }
  if (p.valueType != 0) return text;
  if (text == "TRUE") return std::string(value_texts::kOn);
  // The description's default shows off for anything but "TRUE", while a reference default must be
  // exactly "FALSE", so "maybe" shows nothing.
  if (!own || text == "FALSE") return std::string(value_texts::kOff);
  return {};
}

bool applyText(ConfigParameter& p, std::string_view text, std::string_view min,
               std::string_view max) {
  switch (p.valueType) {
    case 1:
    case 4:
    case 14: {
      std::int64_t v = 0;
      // The strict parse only validates; the stored number comes from decimalValue after the
      // switch.
      if (!signedInteger(text, v) || !withinLimits<std::int64_t>(v, min, max, readSigned)) {
        return false;
      }
      break;
    }
    case 2:
    case 3:
    case 5:
    case 15:
    case 16:
    case 17:
      // The loose read turns "abc" into 0, which only a limit can refuse.
      if (!withinLimits<std::int64_t>(looseInteger(trimmed(text)), min, max, looseInteger)) {
        return false;
      }
      break;
    case 6: {
      double v = 0;
      if (!decimalFraction(text, v) || !withinLimits<double>(v, min, max, readFraction))
        return false;
      const float f = static_cast<float>(v);
      std::uint32_t bits = 0;
      std::memcpy(&bits, &f, sizeof bits);
      // A shorter value is padded to the float's four bytes; a longer one keeps its extra bytes,
      // which storeLow sets to zero.
      if (p.value.size() < 4) p.value.resize(4, 0);
      storeLow(p.value, bits);
      return true;
    }
    case 8: {
      const std::string bytes = text::fromUtf8(text, text::Codepage::Cp1251);
      p.value.assign(bytes.begin(), bytes.end());
      p.value.push_back(0);
      return true;
    }
    default:
      break;
  }
  // Integer types that passed their checks land here, and so does every other type, including an
  // unknown one such as 9, which is not checked at all. "300" stored into a one-byte value keeps
  // only the low byte 0x2C, which is 44.
  storeLow(p.value, description::decimalValue(text));
  return true;
}

bool applyChoice(ConfigParameter& p, std::string_view choice,
                 const description::ParameterDescription& d) {
  if (p.valueType == 0 && d.simple) {
    if (choice != value_texts::kOn && choice != value_texts::kOff) return false;
    if (p.value.empty()) p.value.assign(1, 0);
    storeLow(p.value, choice == value_texts::kOn ? 1 : 0);
    return true;
  }
  // Symbols are matched by displayed name, so a Latin name hidden behind a Russian one is refused.
  // The matching symbol's value is stored over the value's existing bytes.
  for (const auto& symbol : d.symbols) {
    if (symbolName(symbol) == choice) {
      storeLow(p.value, symbol.value);
      return true;
    }
  }
  return false;
}

}  // namespace kelm::cfgstudio::model
