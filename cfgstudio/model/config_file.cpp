/*
 * Reads and writes the controller's configuration file. It finds the signature, keeps the bytes
 * before it as the prefix, reads the 18-byte header that begins at the signature, then a tree of
 * records stored in pre-order, and keeps everything after the tree as the tail. Cursor is the only
 * reader, and its short flag is sticky, so readRecord can read field after field and check once at
 * the end. readConfigFile then reports Truncated with the offset where reading stopped.
 * writeConfigFile emits the same fields in the same order and recomputes only the header's size
 * field, and checkFileFor turns the written bytes into the check file's four bytes.
 */
#include "cfgstudio/model/config_file.h"

#include <algorithm>

namespace kelm::cfgstudio::model {
namespace {

// Little-endian: the bytes {0x34, 0x12} with n = 2 give 0x1234. n must not exceed 4.
std::uint32_t readLe(const std::uint8_t* p, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}

void appendLe(std::string& out, std::uint32_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void appendBytes(std::string& out, const std::uint8_t* p, std::size_t n) {
  out.append(reinterpret_cast<const char*>(p), n);
}

// Reads forward through the block; any read past the end marks it short.
class Cursor {
 public:
  // `at` is where reading starts; readConfigFile passes the signature's offset.
  explicit Cursor(std::string_view bytes, std::size_t at) : bytes_(bytes), at_(at) {}
  bool take(std::size_t n, const std::uint8_t*& out) {
    // Comparing against the remaining size rather than at_ + n keeps a huge length such as
    // 0xFFFFFFF0 from wrapping around. Once short, every later take fails too, and at_ stays where
    // the failing read began.
    if (short_ || bytes_.size() - at_ < n) {
      short_ = true;
      return false;
    }
    out = reinterpret_cast<const std::uint8_t*>(bytes_.data()) + at_;
    at_ += n;
    return true;
  }
  std::uint32_t number(std::size_t n) {
    const std::uint8_t* p = nullptr;
    // A failed read yields 0. Because the flag is sticky, callers may go on reading and check
    // isShort() once.
    return take(n, p) ? readLe(p, n) : 0;
  }
  template <std::size_t N>
  void copy(std::array<std::uint8_t, N>& out) {
    const std::uint8_t* p = nullptr;
    // On a short read the target keeps its old contents.
    if (take(N, p)) std::copy(p, p + N, out.begin());
  }
  void copy(Bytes& out, std::size_t n) {
    const std::uint8_t* p = nullptr;
    if (take(n, p)) out.assign(p, p + n);
  }
  bool isShort() const { return short_; }
  std::size_t at() const { return at_; }

 private:
  std::string_view bytes_;
  std::size_t at_;
  bool short_ = false;
};

// Field order is: 39 fixed bytes, a 2-byte parameter count, and per parameter a 4-byte id, 2
// reserved bytes, 1 read-only byte, a 2-byte value type, a 4-byte length and the value. Then come
// a 4-byte extra length with its bytes, a 2-byte channel count, a 2-byte child count and 19 bytes
// per channel.
bool readRecord(Cursor& in, ConfigRecord& r) {
  in.copy(r.fixed);
  const std::uint32_t count = in.number(2);
  // Stopping on a short read keeps a corrupt count (up to 65535) from adding empty parameters.
  for (std::uint32_t i = 0; i < count && !in.isShort(); ++i) {
    ConfigParameter p;
    p.id = in.number(4);
    in.copy(p.reserved);
    p.readOnly = static_cast<std::uint8_t>(in.number(1));
    p.valueType = static_cast<std::uint16_t>(in.number(2));
    in.copy(p.value, in.number(4));
    r.parameters.push_back(std::move(p));
  }
  in.copy(r.extra, in.number(4));
  const std::uint32_t channels = in.number(2);
  r.childCount = static_cast<std::uint16_t>(in.number(2));
  for (std::uint32_t i = 0; i < channels && !in.isShort(); ++i) {
    r.channels.emplace_back();
    in.copy(r.channels.back());
  }
  // The mark is set even for a short record, but readConfigFile then drops that record.
  updateEnabledMark(r);
  return !in.isShort();
}

}  // namespace

std::uint32_t ConfigHeader::configurationSize() const {
  // The size field occupies header bytes 10 to 13, little-endian.
  return readLe(bytes.data() + 10, 4);
}

void ConfigHeader::setConfigurationSize(std::uint32_t size) {
  for (std::size_t i = 0; i < 4; ++i) bytes[10 + i] = static_cast<std::uint8_t>(size >> (8 * i));
}

// The type id is fixed bytes 1 to 4, little-endian.
std::uint32_t ConfigRecord::typeId() const {
  return readLe(fixed.data() + 1, 4);
}

// Returns the first match's position, or -1 when no parameter has that id.
int ConfigRecord::findParameter(std::uint32_t id) const {
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (parameters[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// A record is enabled when it has no parameter 1009. Otherwise it is enabled only if the value is
// 1 followed by zero bytes: {1,0,0,0} is enabled, while {1,0,1,0}, {0} and an empty value are not.
void updateEnabledMark(ConfigRecord& record) {
  record.enableParameter = record.findParameter(kEnableParameterId);
  record.enabled = true;
  if (record.enableParameter < 0) return;
  const Bytes& v = record.parameters[static_cast<std::size_t>(record.enableParameter)].value;
  record.enabled = !v.empty() && v[0] == 1 &&
                   std::all_of(v.begin() + 1, v.end(), [](std::uint8_t b) { return b == 0; });
}

std::optional<std::size_t> findSignature(std::string_view bytes) {
  // Returns the first occurrence; the bytes before it become the prefix.
  const auto at = bytes.find(kSignature);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

ReadResult readConfigFile(std::string_view bytes) {
  ReadResult result;
  const auto start = findSignature(bytes);
  if (!start) {
    result.error = ReadError::NoSignature;
    return result;
  }
  ConfigFile file;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  file.prefix.assign(data, data + *start);
  Cursor in(bytes, *start);
  in.copy(file.header.bytes);

  // Pre-order without recursion: a stack of (record index, children left).
  struct Open {
    int index;
    int childrenLeft;
  };
  std::vector<Open> open;
  bool root = true;
  // The loop ends once the root's whole subtree is read, i.e. the stack empties after the root.
  // Anything after that is tail.
  while (!in.isShort() && (root || !open.empty())) {
    if (!root && open.back().childrenLeft == 0) {
      open.pop_back();
      continue;
    }
    ConfigRecord record;
    if (!root) {
      --open.back().childrenLeft;
      record.parent = open.back().index;
      // Depth is the stack height: 0 for the root, 1 for its children.
      record.depth = static_cast<int>(open.size());
    }
    root = false;
    if (!readRecord(in, record)) break;
    // The record's stored childCount drives how many following records become its children.
    open.push_back({static_cast<int>(file.records.size()), record.childCount});
    file.records.push_back(std::move(record));
  }
  if (in.isShort()) {
    result.error = ReadError::Truncated;
    // Because a failed take does not advance the cursor, the offset is where the read that ran out
    // began.
    result.errorOffset = in.at();
    return result;
  }
  file.tail.assign(data + in.at(), data + bytes.size());
  result.file = std::move(file);
  return result;
}

std::uint32_t configurationSize(const std::vector<ConfigRecord>& records) {
  // The result comes from fixed constants, not from the written byte counts, and the extra data is
  // left out. One record with 2 channels and one 4-byte parameter gives 2 + 51 + 34 + 17 = 104.
  // The sum wraps modulo 2^32.
  std::uint32_t size = 2;
  for (const ConfigRecord& r : records) {
    size += 51 + 17 * static_cast<std::uint32_t>(r.channels.size());
    for (const ConfigParameter& p : r.parameters) {
      size += 13 + static_cast<std::uint32_t>(p.value.size());
    }
  }
  return size;
}

std::string writeConfigFile(const ConfigFile& file) {
  std::string out;
  appendBytes(out, file.prefix.data(), file.prefix.size());
  // A copy is taken so the size can be replaced without changing `file`.
  ConfigHeader header = file.header;
  header.setConfigurationSize(configurationSize(file.records));
  appendBytes(out, header.bytes.data(), header.bytes.size());
  for (const ConfigRecord& r : file.records) {
    appendBytes(out, r.fixed.data(), r.fixed.size());
    appendLe(out, static_cast<std::uint32_t>(r.parameters.size()), 2);
    for (const ConfigParameter& p : r.parameters) {
      appendLe(out, p.id, 4);
      appendBytes(out, p.reserved.data(), p.reserved.size());
      appendLe(out, p.readOnly, 1);
      appendLe(out, p.valueType, 2);
      appendLe(out, static_cast<std::uint32_t>(p.value.size()), 4);
      appendBytes(out, p.value.data(), p.value.size());
    }
    appendLe(out, static_cast<std::uint32_t>(r.extra.size()), 4);
    appendBytes(out, r.extra.data(), r.extra.size());
    appendLe(out, static_cast<std::uint32_t>(r.channels.size()), 2);
    // childCount is written as stored, not derived from the list, so records and childCounts must
    // still describe the same tree for the file to read back.
    appendLe(out, r.childCount, 2);
    for (const auto& channel : r.channels) appendBytes(out, channel.data(), channel.size());
  }
  appendBytes(out, file.tail.data(), file.tail.size());
  return out;
}

std::uint32_t byteSum(std::string_view bytes) {
  std::uint32_t sum = 0;
  // Each byte counts as unsigned, and the sum wraps modulo 2^32: 0xFF + 0x01 = 0x100.
  for (char c : bytes) sum += static_cast<std::uint8_t>(c);
  return sum;
}

std::string checkFileFor(std::string_view prgBytes) {
  std::string out;
  // The check file is four bytes: the sum, little-endian.
  appendLe(out, byteSum(prgBytes), 4);
  return out;
}

}  // namespace kelm::cfgstudio::model
