/*
 * Builds registry values as a type tag plus a raw byte string and reads them back with type
 * checks. Integers are stored as fixed-width little-endian bytes, 4 for a DWORD and 8 for a QWORD.
 * Strings are stored as their UTF-8 bytes, and multi-strings as NUL-terminated entries one after
 * another. Each accessor returns nullopt when the tag, or for integers the byte count, does not
 * match. statusName maps a Status to its Win32 error constant name.
 */
#include "platform/registry/registry.h"

#include <cstring>

namespace kelm::registry {
namespace {

// Byte i holds bits 8i to 8i+7, so the uint32 0x12345678 becomes the bytes 78 56 34 12.
template <typename T>
std::string littleEndian(T v) {
  std::string out(sizeof(T), '\0');
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  return out;
}

template <typename T>
T fromLittleEndian(const std::string& bytes) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // Going through unsigned char keeps a byte such as 0xFF from sign-extending into the higher
    // bits. The loop reads exactly sizeof(T) bytes, so callers check the size first.
    v |= static_cast<T>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return v;
}

}  // namespace

Value Value::dword(std::uint32_t v) {
  return {ValueType::Dword, littleEndian(v)};
}

Value Value::qword(std::uint64_t v) {
  return {ValueType::Qword, littleEndian(v)};
}

Value Value::string(std::string_view utf8, ValueType type) {
  return {type, std::string(utf8)};
}

Value Value::binary(std::string_view bytes, ValueType type) {
  return {type, std::string(bytes)};
}

Value Value::multiString(const std::vector<std::string>& utf8) {
  Value v{ValueType::MultiSz, {}};
  for (const auto& s : utf8) {
    // An embedded terminator would split the string on the way back.
    v.data.append(s.substr(0, s.find('\0')));
    // Each entry carries its own terminator, so {"a", "bc"} is stored as a\0bc\0.
    v.data.push_back('\0');
  }
  return v;
}

std::optional<std::uint32_t> Value::asDword() const {
  if (type != ValueType::Dword || data.size() != 4) return std::nullopt;
  return fromLittleEndian<std::uint32_t>(data);
}

std::optional<std::uint64_t> Value::asQword() const {
  if (type != ValueType::Qword || data.size() != 8) return std::nullopt;
  return fromLittleEndian<std::uint64_t>(data);
}

std::optional<std::string> Value::asString() const {
  if (type != ValueType::Sz && type != ValueType::ExpandSz) return std::nullopt;
  return data;
}

std::optional<std::vector<std::string>> Value::asMultiString() const {
  if (type != ValueType::MultiSz) return std::nullopt;
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find('\0', start);
    // A last entry without a terminator is still taken up to the end of the data.
    if (end == std::string::npos) end = data.size();
    // An empty string ends the list, as Windows reads it.
    if (end == start) break;
    out.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

const char* statusName(Status status) {
  switch (status) {
    case Status::Success:
      return "ERROR_SUCCESS";
    case Status::FileNotFound:
      return "ERROR_FILE_NOT_FOUND";
    case Status::AccessDenied:
      return "ERROR_ACCESS_DENIED";
    case Status::InvalidHandle:
      return "ERROR_INVALID_HANDLE";
    case Status::InvalidParameter:
      return "ERROR_INVALID_PARAMETER";
    case Status::Busy:
      return "ERROR_BUSY";
    case Status::MoreData:
      return "ERROR_MORE_DATA";
    case Status::NoMoreItems:
      return "ERROR_NO_MORE_ITEMS";
    case Status::BadDatabase:
      return "ERROR_BADDB";
    case Status::CantWrite:
      return "ERROR_CANTWRITE";
    case Status::KeyDeleted:
      return "ERROR_KEY_DELETED";
    case Status::DatatypeMismatch:
      return "ERROR_DATATYPE_MISMATCH";
  }
  // Reached for any value outside the enumerators listed above.
  return "ERROR_UNKNOWN";
}

}  // namespace kelm::registry
