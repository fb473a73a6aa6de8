// Any bytes as "DEFAULT.PRG": a file that reads must write back to the same
// bytes once its size field is set to what the writer computes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cfgstudio/model/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelm::cfgstudio::model;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const ReadResult r = readConfigFile(bytes);
  if (!r.file) return 0;
  const std::string written = writeConfigFile(*r.file);
  if (written.size() != bytes.size()) __builtin_trap();
  const std::size_t sizeField = r.file->prefix.size() + 10;
  std::string expected = bytes;
  expected.replace(sizeField, 4, written.substr(sizeField, 4));
  if (written != expected) __builtin_trap();
  return 0;
}
