/*
 * Declares JsonWriter, which writes JSON to a stream as the chained calls arrive, without holding
 * the document. The destructor ends the output with a newline.
 */
#pragma once
// A small streaming JSON writer for the command's --json output.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::cfgstudio::cli {

class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}
  ~JsonWriter() { out_ << '\n'; }

  JsonWriter& beginObject(std::string_view key = {});
  JsonWriter& endObject();
  JsonWriter& beginArray(std::string_view key = {});
  JsonWriter& endArray();
  JsonWriter& field(std::string_view key, std::string_view value);
  // Without this overload, a string literal would pick the bool overload, because pointer-to-bool
  // is a standard conversion and so ranks ahead of the conversion to string_view.
  JsonWriter& field(std::string_view key, const char* value) {
    return field(key, std::string_view(value));
  }
  JsonWriter& field(std::string_view key, std::int64_t value);
  JsonWriter& field(std::string_view key, int value) {
    return field(key, static_cast<std::int64_t>(value));
  }
  JsonWriter& field(std::string_view key, std::uint32_t value) {
    return field(key, static_cast<std::int64_t>(value));
  }
  JsonWriter& field(std::string_view key, bool value);
  JsonWriter& nullField(std::string_view key);
  JsonWriter& value(std::string_view text);
  JsonWriter& strings(std::string_view key, const std::vector<std::string>& list);

  static std::string quote(std::string_view text);

 private:
  void prefix(std::string_view key);
  std::ostream& out_;
  // One flag per open object or array, true until its first member has been written.
  std::vector<bool> first_;
};

}  // namespace kelm::cfgstudio::cli
