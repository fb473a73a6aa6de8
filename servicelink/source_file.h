#pragma once
// The PC file a file write sends. Only a regular file qualifies, and a read
// error anywhere fails the whole file: a short file is never sent as whole.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "servicelink/packets.h"

namespace kelm::servicelink {

bool readSourceFile(const std::filesystem::path& path, Bytes& out);

// The reading loop behind it, over any function with read(2)'s contract
// (bytes read, 0 at the end, negative with errno on failure).
using ReadFunction = std::function<long(std::uint8_t* buffer, std::size_t n)>;
bool readAll(const ReadFunction& read, Bytes& out);

}  // namespace kelm::servicelink
