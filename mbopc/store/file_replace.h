#pragma once
// Writing a whole file so that a failure never damages the one already
// there: the bytes go to a new file in the same folder, are flushed to the
// disk, and only then take the old file's name.
#include <sys/types.h>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kelm::mbopc {

// Writes like write(2); tests pass one that fails.
using write_call = std::function<ssize_t(int fd, const char* data, std::size_t size)>;

// False with `reason` (the system's words) when any step fails; the file at
// `path`, if any, is then as it was and no temporary file is left.
bool replace_file(const std::string& path, std::string_view bytes, std::string& reason,
                  const write_call& write_some = {});

// The whole file; false with `reason` when it cannot be read or is larger
// than `limit` bytes.
bool read_whole_file(const std::string& path, std::string& bytes, std::string& reason,
                     std::size_t limit = std::size_t{1} << 30);

}  // namespace kelm::mbopc
