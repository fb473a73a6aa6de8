/*
 * Reads and writes .reg files in the REGEDIT4 format (Cp1251 text) and the version 5 format
 * (UTF-16LE). parseRegFile() turns the bytes into UTF-8 with decode(), joins backslash-continued
 * lines, skips the header, blank lines and ';' comments, and hands key and value lines to a Parser
 * that appends RegFileEntry records; the first error clears the entries and ends the parse.
 * formatRegFile() builds the file as UTF-8 text and converts it to the target encoding at the end.
 * Text types inside hex(1), hex(2) and hex(7) pass through textToFileBytes() and fileBytesToText()
 * in each direction.
 */
#include "platform/registry/reg_file.h"

#include <cstdio>
#include <optional>

#include "platform/text/codepage.h"

namespace kelm::registry {
namespace {

constexpr std::string_view kHeader4 = "REGEDIT4";
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
// Hex data wraps to a continuation line once a line reaches this many characters.
constexpr std::size_t kWrapColumn = 76;

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// --- text encodings of string data inside hex(1), hex(2), hex(7) ---

std::string utf16leBytes(std::string_view utf8) {
  // Each UTF-16 unit goes out low byte first, e.g. "A" gives 41 00.
  std::string out;
  for (char16_t u : text::utf8ToUtf16(utf8)) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

std::u16string fromUtf16leBytes(std::string_view bytes) {
  std::u16string out;
  // A trailing odd byte is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return out;
}

bool isTextType(ValueType t) {
  return t == ValueType::Sz || t == ValueType::ExpandSz || t == ValueType::MultiSz;
}

// Stored form (UTF-8) to the bytes a file carries, with terminators.
std::string textToFileBytes(const Value& v, RegFormat format, bool* lossy) {
  std::string utf8 = v.data;
  // Sz and ExpandSz get their one terminator; a MultiSz, stored with each string already
  // terminated, gets the second one that ends the list.
  if (v.type == ValueType::MultiSz) {
    utf8.push_back('\0');  // the empty string that ends the list
  } else {
    utf8.push_back('\0');
  }
  if (format == RegFormat::Regedit5) return utf16leBytes(utf8);
  // This function only ever sets lossy, so flags from several values add up over one file.
  bool l = false;
  std::string out = text::fromUtf8(utf8, text::Codepage::Cp1251, &l);
  if (l && lossy) *lossy = true;
  return out;
}

// The bytes of a file's text value back to the stored form.
std::string fileBytesToText(std::string_view bytes, ValueType type, RegFormat format) {
  std::string utf8 = format == RegFormat::Regedit5 ? text::utf16ToUtf8(fromUtf16leBytes(bytes))
                                                   : text::toUtf8(bytes, text::Codepage::Cp1251);
  // e.g. bytes that decode to "a\0b\0\0" give "a\0b\0"; anything after the empty string is
  // dropped, and a last string without a terminator still gets one.
  if (type == ValueType::MultiSz) {
    // Keep each string with its terminator, up to the empty one.
    std::string out;
    std::size_t start = 0;
    while (start < utf8.size()) {
      std::size_t end = utf8.find('\0', start);
      if (end == std::string::npos) end = utf8.size();
      if (end == start) break;
      out.append(utf8, start, end - start);
      out.push_back('\0');
      start = end + 1;
    }
    return out;
  }
  // Sz and ExpandSz stop at the first terminator, or keep all the text when there is none.
  return utf8.substr(0, utf8.find('\0'));
}

// --- parsing ---

class Parser {
 public:
  explicit Parser(RegFileParse& result) : result_(result) {}

  // Clearing entries means a failed parse never returns half its records; the false result lets
  // callers return it directly.
  bool fail(int line, std::string message) {
    result_.errorLine = line;
    result_.error = std::move(message);
    result_.entries.clear();
    return false;
  }

  bool keyLine(std::string_view s, int line) {
    s = trimRight(s);
    if (s.size() < 2 || s.back() != ']') return fail(line, "a key line must end with ']'");
    // Drops the '[' and the ']' around the path.
    s = s.substr(1, s.size() - 2);
    RegFileEntry e;
    e.line = line;
    e.kind = RegFileEntry::Kind::Key;
    if (!s.empty() && s.front() == '-') {
      e.kind = RegFileEntry::Kind::DeleteKey;
      s.remove_prefix(1);
    }
    // The hive is the text before the first backslash; with no backslash the line names the hive's
    // root and keyPath stays empty.
    const auto slash = s.find('\\');
    const std::string_view hiveText = s.substr(0, slash);
    auto hive = hiveFromName(hiveText);
    if (!hive) return fail(line, "unknown or unsupported hive \"" + std::string(hiveText) + "\"");
    e.hive = *hive;
    e.keyPath = slash == std::string_view::npos ? std::string() : std::string(s.substr(slash + 1));
    // Checks every backslash-separated name against the 255 unit limit; the <= bound lets the last
    // name, with no backslash after it, be checked too.
    for (std::size_t start = 0; start <= e.keyPath.size();) {
      std::size_t end = e.keyPath.find('\\', start);
      if (end == std::string::npos) end = e.keyPath.size();
      const std::string_view name(e.keyPath.data() + start, end - start);
      if (text::utf8ToUtf16(name).size() > 255) {
        return fail(line, "a key name is longer than 255 characters");
      }
      start = end + 1;
    }
    if (e.kind == RegFileEntry::Kind::DeleteKey && e.keyPath.empty()) {
      return fail(line, "a whole hive cannot be deleted");
    }
    // inKey_ lets valueLine() refuse values under a [-key] line, while current_ keeps the key that
    // values belong to.
    inKey_ = e.kind == RegFileEntry::Kind::Key;
    current_ = e;
    result_.entries.push_back(std::move(e));
    return true;
  }

  // A quoted string with \\ and \" escapes; pos is at the opening quote and
  // ends past the closing one.
  std::optional<std::string> quoted(std::string_view s, std::size_t& pos) {
    std::string out;
    for (++pos; pos < s.size(); ++pos) {
      const char c = s[pos];
      if (c == '"') {
        ++pos;
        return out;
      }
      if (c == '\\') {
        if (pos + 1 >= s.size() || (s[pos + 1] != '\\' && s[pos + 1] != '"')) return std::nullopt;
        out.push_back(s[++pos]);
      } else {
        out.push_back(c);
      }
    }
    // The closing quote was never found.
    return std::nullopt;
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Empty or all-blank data gives zero bytes. Each byte is one or two hex digits, with blanks
  // allowed around the commas, e.g. "0a, 1,ff" gives 0A 01 FF.
  static std::optional<std::string> hexBytes(std::string_view s) {
    std::string out;
    s = trimLeft(trimRight(s));
    if (s.empty()) return out;
    std::size_t pos = 0;
    for (;;) {
      std::string_view rest = trimLeft(s.substr(pos));
      pos = s.size() - rest.size();
      int value = 0;
      int digits = 0;
      // Reading up to three digits lets a three-digit run reach the check below and be refused.
      while (pos < s.size() && hexDigit(s[pos]) >= 0 && digits < 3) {
        value = value * 16 + hexDigit(s[pos]);
        ++digits;
        ++pos;
      }
      if (digits == 0 || digits > 2) return std::nullopt;
      out.push_back(static_cast<char>(value));
      rest = trimLeft(s.substr(pos));
      pos = s.size() - rest.size();
      if (pos == s.size()) return out;
      // A trailing comma also fails, since the next pass then finds no digit.
      if (s[pos] != ',') return std::nullopt;
      ++pos;
    }
  }

  bool valueLine(std::string_view s, int line) {
    if (current_.line == 0) return fail(line, "a value before any key");
    if (!inKey_) return fail(line, "a value under a deleted key");
    RegFileEntry e;
    e.line = line;
    e.hive = current_.hive;
    e.keyPath = current_.keyPath;
    std::size_t pos = 0;
    // The caller only passes lines starting with '"' or '@', so s is not empty; '@' marks the
    // default value and leaves valueName empty, which the writer turns back into '@'.
    if (s[0] == '@') {
      pos = 1;
    } else {
      auto name = quoted(s, pos);
      if (!name) return fail(line, "a value name is not a closed quoted string");
      e.valueName = std::move(*name);
    }
    std::string_view rest = trimLeft(s.substr(pos));
    if (rest.empty() || rest[0] != '=') return fail(line, "'=' expected after the value name");
    rest = trimRight(trimLeft(rest.substr(1)));
    // "name"=- deletes the value.
    if (rest == "-") {
      e.kind = RegFileEntry::Kind::DeleteValue;
      result_.entries.push_back(std::move(e));
      return true;
    }
    e.kind = RegFileEntry::Kind::SetValue;
    if (!rest.empty() && rest[0] == '"') {
      std::size_t p = 0;
      auto data = quoted(rest, p);
      if (!data || !trimLeft(rest.substr(p)).empty()) {
        return fail(line, "a string value is not a closed quoted string");
      }
      e.value = Value::string(*data);
    } else if (rest.starts_with("dword:")) {
      // e.g. dword:1f gives 31; the limit of 8 digits keeps the value within 32 bits.
      std::string_view digits = rest.substr(6);
      if (digits.empty() || digits.size() > 8) return fail(line, "dword: needs 1 to 8 hex digits");
      std::uint32_t v = 0;
      for (char c : digits) {
        if (hexDigit(c) < 0) return fail(line, "dword: needs 1 to 8 hex digits");
        v = v * 16 + static_cast<std::uint32_t>(hexDigit(c));
      }
      e.value = Value::dword(v);
    } else if (rest.starts_with("hex")) {
      rest.remove_prefix(3);
      ValueType type = ValueType::Binary;
      if (!rest.empty() && rest[0] == '(') {
        const auto close = rest.find(')');
        // close is the index of ')', so the type must have 1 to 8 hex digits: close of 1 is
        // "hex()", above 9 is more than 8 digits.
        if (close == std::string_view::npos || close == 1 || close > 9) {
          return fail(line, "hex(type): the type is not a hex number");
        }
        std::uint32_t t = 0;
        for (char c : rest.substr(1, close - 1)) {
          if (hexDigit(c) < 0) return fail(line, "hex(type): the type is not a hex number");
          t = t * 16 + static_cast<std::uint32_t>(hexDigit(c));
        }
        type = static_cast<ValueType>(t);
        rest.remove_prefix(close + 1);
      }
      if (rest.empty() || rest[0] != ':') return fail(line, "':' expected after hex");
      auto bytes = hexBytes(rest.substr(1));
      if (!bytes) return fail(line, "hex data must be two-digit bytes separated by commas");
      if (isTextType(type)) {
        // Version 5 text takes two bytes per UTF-16 unit; Regedit4 text is one byte per character,
        // so any length passes.
        if (result_.format == RegFormat::Regedit5 && bytes->size() % 2 != 0) {
          return fail(line, "text in hex data has an odd number of bytes");
        }
        // Text types are stored as UTF-8 whatever the file's encoding, so the same value read from
        // either format stores the same data.
        e.value = Value::binary(fileBytesToText(*bytes, type, result_.format), type);
      } else {
        e.value = Value::binary(*bytes, type);
      }
    } else {
      return fail(line, "unknown value data (expected \"text\", dword:, hex: or -)");
    }
    result_.entries.push_back(std::move(e));
    return true;
  }

 private:
  RegFileParse& result_;
  RegFileEntry current_;
  bool inKey_ = false;
};

// The file's text as UTF-8 with its format, or nothing for an unknown header.
std::optional<std::string> decode(std::string_view bytes, RegFormat& format) {
  // A UTF-16LE byte order mark makes the file version 5; an odd last byte is dropped before the
  // text is decoded.
  if (bytes.starts_with("\xFF\xFE")) {
    if (bytes.size() % 2 != 0) bytes.remove_suffix(1);
    format = RegFormat::Regedit5;
    return text::utf16ToUtf8(fromUtf16leBytes(bytes.substr(2)));
  }
  bool bom8 = false;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    bom8 = true;
    // A file that says it is UTF-8 must be.
    if (!text::isValidUtf8(bytes)) return std::nullopt;
  }
  std::string_view first = bytes.substr(0, bytes.find_first_of("\r\n"));
  first = trimRight(first);
  if (first == kHeader4) {
    format = RegFormat::Regedit4;
    // A UTF-8 mark on a REGEDIT4 file keeps the text as UTF-8; without one it is read as Cp1251.
    return bom8 ? std::string(bytes) : text::toUtf8(bytes, text::Codepage::Cp1251);
  }
  if (first == kHeader5) {
    format = RegFormat::Regedit5;
    // Without the byte order mark: UTF-8 when it is, else the ANSI page.
    if (bom8 || text::isValidUtf8(bytes)) return std::string(bytes);
    return text::toUtf8(bytes, text::Codepage::Cp1251);
  }
  return std::nullopt;
}

// --- writing ---

std::string escapeQuoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Backslash and quote are escaped exactly as quoted() reads them back, e.g. a"b becomes
    // "a\"b".
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// After each comma, once the current line holds 76 or more characters, a backslash, line break and
// two-space indent start a new line.
void appendHex(std::string& out, std::size_t lineStart, std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
    if (i + 1 == bytes.size()) break;
    out.push_back(',');
    if (out.size() - lineStart >= kWrapColumn) {
      out += "\\\r\n  ";
      // Points at the character just after the line break, so the two-space indent counts toward
      // the next wrap.
      lineStart = out.size() - 2;
    }
  }
}

// Strings that a quoted form cannot carry whole go out as hex(1).
bool quotable(const Value& v) {
  // NUL, CR or LF cannot sit in a quoted line, so such strings are written as hex(1) instead.
  return v.data.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos;
}

void appendValue(std::string& out, const NamedValue& nv, RegFormat format, bool* lossy) {
  const std::size_t lineStart = out.size();
  out += nv.name.empty() ? "@" : escapeQuoted(nv.name);
  out += '=';
  const Value& v = nv.value;
  if (v.type == ValueType::Sz && quotable(v)) {
    out += escapeQuoted(v.data);
  } else if (v.type == ValueType::Dword && v.data.size() == 4) {
    char buf[16];
    // %08x zero-pads to eight digits, e.g. 31 gives dword:0000001f.
    std::snprintf(buf, sizeof buf, "dword:%08x", *v.asDword());
    out += buf;
  } else {
    const auto t = static_cast<std::uint32_t>(v.type);
    if (v.type == ValueType::Binary) {
      out += "hex:";
    } else {
      char buf[24];
      std::snprintf(buf, sizeof buf, "hex(%x):", t);
      out += buf;
    }
    // lineStart is where the value line begins, so the name and type prefix count toward the first
    // wrap.
    appendHex(out, lineStart, isTextType(v.type) ? textToFileBytes(v, format, lossy) : v.data);
  }
  out += "\r\n";
}

}  // namespace

RegFileParse parseRegFile(std::string_view bytes) {
  RegFileParse result;
  Parser parser(result);
  auto textOpt = decode(bytes, result.format);
  if (!textOpt) {
    parser.fail(1,
                "the first line must be \"REGEDIT4\" or \"Windows Registry Editor Version 5.00\"");
    return result;
  }
  const std::string& text = *textOpt;
  int lineNo = 0;
  std::size_t pos = 0;
  bool header = true;
  while (pos < text.size()) {
    // One logical line: a line ending in a backslash goes on in the next.
    std::string logical;
    const int startLine = lineNo + 1;
    for (;;) {
      std::size_t end = text.find_first_of("\r\n", pos);
      if (end == std::string::npos) end = text.size();
      std::string_view physical(text.data() + pos, end - pos);
      ++lineNo;
      pos = end;
      // Accepts CRLF, LF or a lone CR as the line end.
      if (pos < text.size() && text[pos] == '\r') ++pos;
      if (pos < text.size() && text[pos] == '\n') ++pos;
      physical = trimRight(physical);
      // Continuation lines lose their leading blanks before they are joined.
      if (!logical.empty()) physical = trimLeft(physical);
      // The header line never continues, and a backslash on the last line of the file stays in the
      // text.
      if (!physical.empty() && physical.back() == '\\' && !header && pos < text.size()) {
        logical.append(physical.substr(0, physical.size() - 1));
        continue;
      }
      logical.append(physical);
      break;
    }
    if (header) {
      header = false;  // decode() checked it
      continue;
    }
    std::string_view s = trimLeft(logical);
    if (s.empty() || s[0] == ';') continue;
    // Each logical line is reported under the number of its first physical line.
    const bool ok = s[0] == '[' ? parser.keyLine(s, startLine)
                    : (s[0] == '"' || s[0] == '@')
                        ? parser.valueLine(s, startLine)
                        : parser.fail(startLine, "a line that is neither a key nor a value");
    if (!ok) return result;
  }
  return result;
}

// Keys are written in the order given, each key's values in their order, with a blank line after
// each key.
std::string formatRegFile(const std::vector<RegFileKey>& keys, RegFormat format, bool* lossy) {
  if (lossy) *lossy = false;
  std::string out(format == RegFormat::Regedit5 ? kHeader5 : kHeader4);
  out += "\r\n\r\n";
  for (const auto& key : keys) {
    out += '[';
    out += hiveName(key.hive);
    if (!key.path.empty()) out += "\\" + key.path;
    out += "]\r\n";
    for (const auto& nv : key.values) appendValue(out, nv, format, lossy);
    out += "\r\n";
  }
  // Version 5 output is UTF-16LE with its byte order mark; Regedit4 output is converted to Cp1251,
  // and lossy is set when a character has no Cp1251 form.
  if (format == RegFormat::Regedit5) return "\xFF\xFE" + utf16leBytes(out);
  bool l = false;
  std::string ansi = text::fromUtf8(out, text::Codepage::Cp1251, &l);
  if (l && lossy) *lossy = true;
  return ansi;
}

}  // namespace kelm::registry
