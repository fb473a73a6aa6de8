#pragma once
// The byte stream the boot loader dialogue and the XMODEM sender run on.
// Every call answers with a result number (errors.h), so the protocol code
// needs no knowledge of the port underneath.
#include <cstddef>
#include <cstdint>
#include <span>

namespace kelm::fwupdate {

class ByteLink {
 public:
  virtual ~ByteLink() = default;
  // Reads up to buffer.size() bytes: kSuccess with count >= 1, kNoAnswer when
  // nothing came within the read time-out, kCancelled, or kIoFailed.
  virtual int read(std::span<std::uint8_t> buffer, std::size_t& count) = 0;
  // kSuccess when every byte went out, kShortWrite, kCancelled or kIoFailed.
  virtual int write(std::span<const std::uint8_t> data) = 0;
  // Discards what came in and was not read yet.
  virtual void purge() = 0;
};

}  // namespace kelm::fwupdate
