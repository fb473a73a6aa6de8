/*
 * Sends a stream as XMODEM-CRC over a ByteLink. Each 128-byte chunk becomes a 133-byte block with
 * number, complement and CRC-16; the block is written, and awaitAnswer then reads single bytes
 * until an ACK, repeating the block on NAK. The next chunk is read before the wait. After the
 * short last block, endTransfer sends EOT until it is acknowledged. Result gives the code, the
 * block reached and whether a failure happened during EOT.
 */
#include "fwupdate/link/xmodem.h"

#include <algorithm>

#include "fwupdate/link/errors.h"

namespace kelm::fwupdate::xmodem {

namespace {

// The CRC of every byte value as the high byte of the register: one table
// look-up per byte instead of eight shifts.
constexpr std::array<std::uint16_t, 256> makeCrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned value = 0; value < 256; ++value) {
    // Polynomial 0x1021, most significant bit first, with the register starting at zero; the check
    // value of "123456789" is 0x31C3.
    auto crc = static_cast<std::uint16_t>(value << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                : static_cast<std::uint16_t>(crc << 1);
    }
    table[value] = crc;
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = makeCrcTable();

}  // namespace

std::uint16_t crc16(std::span<const std::uint8_t> data) {
  std::uint16_t crc = 0;
  for (std::uint8_t byte : data) {
    // The register's top byte XOR the input byte picks the table entry, which is then combined
    // with the register shifted left by eight.
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ byte) & 0xFF]);
  }
  return crc;
}

Block buildBlock(std::uint32_t number, std::span<const std::uint8_t> data) {
  Block block;
  // Only the low byte is sent: block 256 gets number 0 and complement 255.
  const auto n = static_cast<std::uint8_t>(number & 0xFF);
  block[0] = SOH;
  block[1] = n;
  block[2] = static_cast<std::uint8_t>(255 - n);
  // A longer span is cut to 128 bytes and a shorter one is padded with PAD, so an empty span gives
  // a block made only of padding.
  const std::size_t used = std::min(data.size(), kDataSize);
  std::copy_n(data.begin(), used, block.begin() + 3);
  std::fill(block.begin() + 3 + static_cast<std::ptrdiff_t>(used),
            block.begin() + 3 + static_cast<std::ptrdiff_t>(kDataSize), PAD);
  const std::uint16_t crc = crc16(std::span(block).subspan(3, kDataSize));
  block[3 + kDataSize] = static_cast<std::uint8_t>(crc >> 8);
  block[4 + kDataSize] = static_cast<std::uint8_t>(crc & 0xFF);
  return block;
}

namespace {

int readByte(ByteLink& link, std::uint8_t& byte) {
  std::size_t count = 0;
  return link.read(std::span(&byte, 1), count);
}

// Waits for the answer to one block; repeats it on NAK.
int awaitAnswer(ByteLink& link, const Block& block, int& naks, const Hooks& hooks) {
  // stray is counted per block, while naks comes from send and runs over the whole transfer: one
  // NAK on each of blocks 1 and 2 and a third on block 3 ends it.
  int stray = 0;
  for (;;) {
    std::uint8_t byte = 0;
    if (int r = readByte(link, byte); r != kSuccess) return r;
    switch (byte) {
      case ACK:
        return kSuccess;
      case CRC_REQUEST:
        // 'C' requests may still arrive after the transfer has started; they are skipped.
        continue;
      case NAK:
        // The limit is checked before the repeat, so the NAK that reaches it is not answered with
        // a block.
        if (++naks == kNakLimit) return kTooManyNaks;
        if (int r = link.write(block); r != kSuccess) return r;
        continue;
      case CAN:
        if (hooks.cancelledByReceiver) hooks.cancelledByReceiver();
        return kNotAcknowledged;
      default:
        // Line noise is not an acknowledgement: taking it for one could
        // leave a block of the image unwritten.
        if (++stray == kStrayByteLimit) return kNotAcknowledged;
        continue;
    }
  }
}

int endTransfer(ByteLink& link) {
  constexpr std::uint8_t eot[] = {EOT};
  // Each attempt waits for one byte. Anything but ACK leads to another EOT, and a failed read ends
  // the loop at once with its code.
  for (int attempt = 1; attempt <= kEotAttempts; ++attempt) {
    if (int r = link.write(eot); r != kSuccess) return r;
    std::uint8_t byte = 0;
    if (int r = readByte(link, byte); r != kSuccess) return r;
    if (byte == ACK) return kSuccess;
  }
  return kNotAcknowledged;
}

// The next block, read from the file while the receiver still works on the
// one before, so an ACK is answered with a block that is ready.
struct NextBlock {
  Block block{};
  bool last = false;
  bool readFailed = false;
};

// A full chunk is not the last one, so a 128-byte file gives a full block and then a block of
// padding only (2 blocks), and an empty file gives 1 block.
NextBlock readBlock(std::istream& file, std::uint32_t number) {
  NextBlock next;
  std::array<std::uint8_t, kDataSize> data{};
  file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(kDataSize));
  const auto got = static_cast<std::size_t>(file.gcount());
  // Only bad() counts as a failure, because a short read at the end of the file sets eof and fail
  // as expected.
  next.readFailed = file.bad();
  next.last = got < kDataSize;
  next.block = buildBlock(number, std::span(data).first(got));
  return next;
}

}  // namespace

Result send(ByteLink& link, std::istream& file, const Hooks& hooks) {
  Result result;
  // Drops input received before the transfer, so old bytes are not taken as the answer to block 1.
  link.purge();
  int naks = 0;
  NextBlock current = readBlock(file, result.lastBlock + 1);
  for (;;) {
    if (current.readFailed) {
      result.code = kIoFailed;
      return result;
    }
    // Counted before the write, so on any failure lastBlock names the block that was being sent.
    ++result.lastBlock;
    if (int r = link.write(current.block); r != kSuccess) {
      result.code = r;
      return result;
    }
    // Reported once per block, as a full 128 bytes even for the padded last block; repeats after a
    // NAK are not reported again.
    if (hooks.blockSent) hooks.blockSent(kDataSize);
    NextBlock next;
    // Skipped after the last block, since the stream has nothing more to give.
    if (!current.last) next = readBlock(file, result.lastBlock + 1);
    if (int r = awaitAnswer(link, current.block, naks, hooks); r != kSuccess) {
      result.code = r;
      return result;
    }
    if (current.last) break;
    current = next;
  }
  // Set before endTransfer so that any failure there is marked as happening during EOT, and
  // cleared only on success.
  result.inEot = true;
  result.code = endTransfer(link);
  if (result.code == kSuccess) result.inEot = false;
  return result;
}

}  // namespace kelm::fwupdate::xmodem
