/*
 * Writes JSON straight to the stream. Each begin pushes a first-member flag and each end pops it.
 * prefix uses the top flag to put a comma before every member except the first of the innermost
 * open object or array.
 */
#include "cfgstudio/cli/json_writer.h"

#include <cstdio>

namespace kelm::cfgstudio::cli {

std::string JsonWriter::quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

void JsonWriter::prefix(std::string_view key) {
  // With nothing open, no comma is written, which suits the top-level value.
  if (!first_.empty()) {
    if (!first_.back()) out_ << ',';
    first_.back() = false;
  }
  // An empty key writes a bare value, as array elements need.
  if (!key.empty()) out_ << quote(key) << ':';
}

JsonWriter& JsonWriter::beginObject(std::string_view key) {
  prefix(key);
  out_ << '{';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  out_ << '}';
  // Each end call must match an earlier begin; popping an empty stack is undefined.
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::beginArray(std::string_view key) {
  prefix(key);
  out_ << '[';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  out_ << ']';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::field(std::string_view key, std::string_view text) {
  prefix(key);
  out_ << quote(text);
  return *this;
}

JsonWriter& JsonWriter::field(std::string_view key, std::int64_t number) {
  prefix(key);
  out_ << number;
  return *this;
}

JsonWriter& JsonWriter::field(std::string_view key, bool truth) {
  prefix(key);
  out_ << (truth ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::nullField(std::string_view key) {
  prefix(key);
  out_ << "null";
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  prefix({});
  out_ << quote(text);
  return *this;
}

// Writes a keyed array of strings and returns the writer for chaining.
JsonWriter& JsonWriter::strings(std::string_view key, const std::vector<std::string>& list) {
  beginArray(key);
  for (const std::string& s : list) value(s);
  return endArray();
}

}  // namespace kelm::cfgstudio::cli
