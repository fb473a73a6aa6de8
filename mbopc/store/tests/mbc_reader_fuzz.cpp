#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mbopc/store/mbc_records.h"

namespace {

void set_written_version(std::vector<kelm::mbopc::mbc_record>& records) {
  for (auto& r : records) {
    r.version = kelm::mbopc::mbc_record_version;
    set_written_version(r.children);
  }
}

}  // namespace

// Any bytes: either a known refusal that leaves the output alone, or records
// that write and read back equal (versions become the written one).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelm::mbopc;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<mbc_record> records(1);
  const mbc_read_error error = read_mbc(input, records);
  if (error) {
    if (error.status < mbc_bad_signature || error.status > mbc_bad_count) std::abort();
    if (error.offset > size || records.size() != 1 || !records[0].name.empty()) std::abort();
    return 0;
  }
  std::string written;
  if (!write_mbc(records, written)) std::abort();
  std::vector<mbc_record> back;
  if (read_mbc(written, back)) std::abort();
  set_written_version(records);
  if (back != records) std::abort();
  return 0;
}
