/*
 * Serves one connection to the simulated controller. With a modem in front, it reads AT command
 * lines until a dial answer containing "CONNECT" puts it online. Once online, it reads data
 * packets and answers a bad checksum with the repeat code. It consults the shared fault counters,
 * then dispatches on the first body byte to the console, file read, file write, type query or
 * end-of-exchange handlers. Replies go out through sendMessage and sendAcknowledged, which wait
 * for the PC's control packets via readControl; readControl pushes a new request's marker back so
 * the main loop picks it up. The options, fault counters, modem lines and the file-store lock are
 * shared by all sessions through Shared.
 */
#include "sim/controller/session.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "platform/text/codepage.h"
#include "platform/text/read_all.h"
#include "servicelink/packets.h"

namespace kelm::sim::controller {

namespace sl = kelm::servicelink;
using sl::Bytes;

namespace {

// Idle wait for the next request or modem byte. A time-out only makes the loop go round again, so
// the gone and stop state is re-checked about this often.
constexpr int kIdlePollMs = 200;
// How many times a reply packet is resent, or a repeat answered, before the exchange is given up.
constexpr int kRepeatLimit = 10;

// Timeout also covers a short header, a short body and an over-long length field. In each of these
// cases readPacket returns the default Received.
enum class ReadStatus { Ok, BadChecksum, Timeout, Gone };

struct Received {
  ReadStatus status = ReadStatus::Timeout;
  sl::PacketHeader header;
  Bytes body;
};

// Holds per-connection state (modem mode, the partial AT line, dials failed so far). It is built
// anew for each connection, so failDials counts from zero on every connection.
class Session {
 public:
  // Without a modem the line is online from the start; with one, it starts in command mode.
  Session(FdStream& io, ControllerSim::Shared& shared, const ModemOptions& modem)
      : io_(io), sh_(shared), modem_(modem), online_(!modem.enabled) {}

  void run() {
    while (!io_.gone()) {
      if (!online_) {
        modemLine();
        continue;
      }
      Received r = readPacket(kIdlePollMs);
      if (r.status == ReadStatus::Gone) return;
      if (r.status == ReadStatus::Timeout) continue;
      // The packet is not dispatched; the repeat code carries its number so the PC resends that
      // packet.
      if (r.status == ReadStatus::BadChecksum) {
        sendControl(sl::kCodeRepeat, r.header.number);
        continue;
      }
      // Counters are taken only for requests with a good checksum, and silentRequests first: while
      // it lasts, disconnects is not consumed.
      if (sh_.take(&Faults::silentRequests)) continue;
      if (sh_.take(&Faults::disconnects)) {
        // hangup only shuts down sockets, so on a pty the request is just swallowed. With a modem,
        // the session also goes back to reading AT lines.
        io_.hangup();
        if (modem_.enabled) online_ = false;
        continue;
      }
      dispatch(r);
    }
  }

 private:
  const ControllerOptions& options() const { return sh_.options; }

  // ---- framing

  // Waits for a data packet; control packets and stray bytes are skipped.
  Received readPacket(int timeoutMs) {
    // Scans for two 0xAA bytes in a row, skipping everything else, control packets included.
    // Example: the bytes 55 AA 7F AA AA stop the scan at the last AA. The six header bytes after
    // the marker are then read.
    Received r;
    std::uint8_t b = 0;
    bool sawAA = false;
    for (;;) {
      int n = io_.readExact(&b, 1, timeoutMs);
      if (n < 0) return {ReadStatus::Gone, {}, {}};
      // Nothing arrived within timeoutMs; r still has status Timeout.
      if (n == 0) return r;
      if (b == 0xAA && sawAA) break;
      sawAA = b == 0xAA;
    }
    std::uint8_t rest[6];
    // Once a marker is seen, the rest of the packet gets the longer acknowledgment time-out, not
    // the idle one.
    if (io_.readExact(rest, 6, options().ackTimeoutMs) != 6) return r;
    std::uint8_t header[sl::kHeaderSize] = {0xAA,    0xAA,    rest[0], rest[1],
                                            rest[2], rest[3], rest[4], rest[5]};
    r.header = sl::decodeHeader(std::span<const std::uint8_t, sl::kHeaderSize>(header));
    // An over-long length is treated like a time-out. The body bytes that follow are later skipped
    // as stray bytes by the next scan.
    if (r.header.length > sl::kMaxBody) return r;
    r.body.resize(r.header.length);
    int n = io_.readExact(r.body.data(), r.body.size(), options().ackTimeoutMs);
    if (n < 0) return {ReadStatus::Gone, {}, {}};
    if (n != static_cast<int>(r.body.size())) return r;
    // The checksum is computed over the rebuilt header and the body, and compared with the
    // header's checksum field.
    r.status = sl::packetChecksum(header, r.body) == r.header.checksum ? ReadStatus::Ok
                                                                       : ReadStatus::BadChecksum;
    return r;
  }

  // A control packet from the PC; nothing when none came in time or a new
  // request started instead (it is kept for the main loop).
  std::optional<sl::ControlPacket> readControl() {
    std::uint8_t bytes[sl::kControlSize];
    // Only two bytes are read first, to tell a control packet from the 0xAA 0xAA start of a new
    // data packet.
    int n = io_.readExact(bytes, 2, options().ackTimeoutMs);
    if (n != 2) return std::nullopt;
    if (bytes[0] == 0xAA && bytes[1] == 0xAA) {
      // Pushed back so the next readPacket finds the marker and the new request is not lost.
      io_.unread(std::span(bytes, 2));
      return std::nullopt;
    }
    if (io_.readExact(bytes + 2, 4, options().ackTimeoutMs) != 4) return std::nullopt;
    return sl::decodeControl(bytes);
  }

  void sendControl(std::uint16_t code, std::uint16_t number) {
    io_.write(sl::encodeControlPacket({sl::kControlMarker, code, number}));
  }

  void sendPacket(std::uint16_t number, bool last, std::span<const std::uint8_t> body,
                  bool corrupt = false) {
    Bytes p = sl::encodeDataPacket(number, last, body);
    // XOR with 0x5A always changes the byte, so the packet goes out no longer as encoded.
    if (corrupt) p[6] = static_cast<std::uint8_t>(p[6] ^ 0x5A);
    io_.write(p);
  }

  // Sends one reply packet until the PC acknowledges it.
  bool sendAcknowledged(std::uint16_t number, bool last, std::span<const std::uint8_t> body) {
    // Any control code other than repeat counts as acknowledgment. Each resend may consume another
    // corruptChecksums event.
    for (int attempt = 0; attempt < kRepeatLimit; ++attempt) {
      sendPacket(number, last, body, sh_.take(&Faults::corruptChecksums));
      auto answer = readControl();
      if (!answer) return false;
      if (answer->code != sl::kCodeRepeat) return true;
    }
    return false;
  }

  // Sends a payload cut into reply packets numbered from 1.
  bool sendMessage(const Bytes& payload) {
    // A zero packet size is raised to 1 so the loop advances. Example: a 300-byte payload with
    // size 128 goes as packets 1 (128 bytes), 2 (128) and 3 (44, marked last).
    const std::size_t size = std::max<std::size_t>(1, options().replyPacketSize);
    std::uint16_t number = 1;
    for (std::size_t at = 0; at < payload.size(); at += size, ++number) {
      std::size_t n = std::min(size, payload.size() - at);
      bool last = at + n == payload.size();
      if (!sendAcknowledged(number, last, std::span(payload).subspan(at, n))) return false;
    }
    return true;
  }

  void pauseBeforeAnswer() {
    if (options().answerDelayMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options().answerDelayMs));
    }
  }

  // ---- requests

  void dispatch(const Received& r) {
    // The first body byte selects the request; an unknown one is only acknowledged with the
    // packet's number.
    const Bytes& body = r.body;
    if (body.empty()) return;
    switch (body[0]) {
      case 0x92:
        command(body);
        break;
      case 0x31:
        readFile(body);
        break;
      case 0x2F:
        writeFile(r);
        break;
      case 0x42:
        typeQuery();
        break;
      case 0x02:
        endExchange();
        break;
      default:
        sendControl(sl::kCodeAck, r.header.number);
        break;
    }
  }

  // Takes bytes up to the first zero or the end, and converts them from code page 1251 to UTF-8.
  static std::string wireText(const Bytes& bytes, std::size_t from) {
    std::string raw;
    for (std::size_t i = from; i < bytes.size() && bytes[i] != 0; ++i) {
      raw.push_back(static_cast<char>(bytes[i]));
    }
    return text::toUtf8(raw, text::Codepage::Cp1251);
  }

  // The command text starts at body byte 5. The request is acknowledged, and the answer is sent
  // only after the PC's control packet and the answer delay.
  void command(const Bytes& body) {
    std::string line = body.size() > 5 ? wireText(body, 5) : std::string();
    sendControl(sl::kCodeAck, 1);
    if (!readControl()) return;
    pauseBeforeAnswer();
    bool rejected;
    {
      std::lock_guard lock(sh_.mutex);
      // Matched on the first word: with no space, find gives npos and substr keeps the whole line.
      rejected = sh_.faults.rejected.count(line.substr(0, line.find(' '))) > 0;
    }
    if (rejected) {
      Bytes two{0xEE, 0xEE};
      if (!sendAcknowledged(1, true, two)) return;
      sendControl(sl::kCodeAck, 1);
      return;
    }
    std::string answer = text::fromUtf8(consoleAnswer(sh_, line), text::Codepage::Cp1251);
    // The reply is 0x92, six zero bytes, the answer in code page 1251, and a terminating zero.
    Bytes payload{0x92, 0, 0, 0, 0, 0, 0};
    payload.insert(payload.end(), answer.begin(), answer.end());
    payload.push_back(0);
    if (!sendMessage(payload)) return;
    sendControl(sl::kCodeAck, 1);
  }

  // File names stay inside the store: no folders, no "..".
  std::optional<std::filesystem::path> storePath(const std::string& name) const {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string::npos) {
      return std::nullopt;
    }
    // Built from a u8string so the UTF-8 name is taken as UTF-8, not in the locale's narrow
    // encoding.
    return options().folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
  }

  void readFile(const Bytes& body) {
    std::string name = body.size() > 4 ? wireText(body, 4) : std::string();
    // Counted for every read request, including those for missing or refused names.
    ++sh_.filesRead;
    sendControl(sl::kCodeAck, 1);
    if (!readControl()) return;

    std::optional<Bytes> content;
    if (auto path = storePath(name)) {
      std::lock_guard lock(sh_.mutex);
      std::ifstream in(*path, std::ios::binary);
      if (in && std::filesystem::is_regular_file(*path)) {
        const std::string text = kelm::text::readAll(in);
        content.emplace(text.begin(), text.end());
      }
    }
    if (!content) {
      // A file that is missing, is not a regular file or has a refused name gets this six-byte
      // body starting with 1.
      Bytes missing{1, 0, 0, 0, 0, 0};
      if (sendAcknowledged(1, true, missing)) sendControl(sl::kCodeAck, 1);
      return;
    }
    // Each block is u16 0, u16 more-flag, u16 length, the data and a pad byte. Example: 2500 bytes
    // with blocks of 1024 give blocks of 1024, 1024 and 452 with flags 1, 1, 0. A 1031-byte
    // payload at 128 per packet goes as 9 packets. An empty file still sends one block of length
    // 0.
    const std::size_t blockSize = std::max<std::size_t>(1, options().readBlockSize);
    std::size_t at = 0;
    do {
      std::size_t n = std::min(blockSize, content->size() - at);
      bool more = at + n < content->size();
      Bytes payload;
      sl::putU16(payload, 0);
      sl::putU16(payload, more ? 1 : 0);
      sl::putU16(payload, static_cast<std::uint16_t>(n));
      payload.insert(payload.end(), content->begin() + static_cast<std::ptrdiff_t>(at),
                     content->begin() + static_cast<std::ptrdiff_t>(at + n));
      payload.push_back(0);  // the block's last packet ends with a pad byte
      at += n;
      if (!sendMessage(payload)) return;
      sendControl(sl::kCodeAck, 1);
      if (!more) return;
      // The PC asks for the next block.
      for (;;) {
        Received next = readPacket(options().ackTimeoutMs);
        if (next.status != ReadStatus::Ok) return;
        // Between blocks, only a one-byte body 0x32 continues the read; any other good packet is
        // acknowledged and ignored, and a bad or missing one ends the read.
        if (next.body.size() == 1 && next.body[0] == 0x32) break;
        sendControl(sl::kCodeAck, next.header.number);
      }
      sendControl(sl::kCodeAck, 1);
      if (!readControl()) return;
    } while (at < content->size());
  }

  // Appends what came since the last call to the stored file, so the file is
  // whole after every block without being rewritten each time. Like the
  // controller's file system, the file stays open from the first block to
  // the end of the write.
  void store(const std::filesystem::path& path, const Bytes& content, std::size_t& stored,
             std::ofstream& out) {
    // Held under the shared lock so file-store access from other sessions does not interleave.
    // Example: with stored 100 and content 250, bytes 100 to 249 are appended.
    std::lock_guard lock(sh_.mutex);
    if (!out.is_open()) out.open(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data() + stored),
              static_cast<std::streamsize>(content.size() - stored));
    out.flush();
    stored = content.size();
  }

  // Answers the PC's signal after a block: the block confirmation (change-
  // over) or the closing packet, then code 10 to its repeated signal.
  bool finishBlock(bool& closing) {
    // A signal numbered 1 forces closing, which chooses the 8-byte closing packet over the 2-byte
    // confirmation.
    auto signal = readControl();
    if (!signal) return false;
    if (signal->number == 1) closing = true;
    Bytes confirmation(closing ? 8 : 2, 0);
    sendPacket(1, true, confirmation);
    for (int round = 0; round < kRepeatLimit; ++round) {
      auto again = readControl();
      if (!again) return false;
      // While repeatAnswers lasts, each repeated signal gets the repeat code instead of the
      // acknowledgment, up to kRepeatLimit rounds.
      if (sh_.take(&Faults::repeatAnswers)) {
        sendControl(sl::kCodeRepeat, 1);
        continue;
      }
      sendControl(sl::kCodeAck, 1);
      return true;
    }
    return false;
  }

  void writeFile(const Received& first) {
    const Bytes& body = first.body;
    if (body.size() < 6) return;
    // The header body is u16 mode code, u16 block size, u16 name field length, the name field,
    // then the first data bytes.
    const std::uint16_t code = sl::readU16(&body[0]);
    const std::size_t firstSize = sl::readU16(&body[2]);
    const std::size_t fieldLength = sl::readU16(&body[4]);
    if (6 + fieldLength > body.size()) return;
    std::string name = wireText(
        Bytes(body.begin() + 6, body.begin() + 6 + static_cast<std::ptrdiff_t>(fieldLength)), 0);
    // With a refused name the data is still received and acknowledged, but nothing is stored.
    auto path = storePath(name);
    // Returning without any answer leaves the request unacknowledged.
    if (sh_.take(&Faults::dropRequestAcks)) return;  // the PC sends the header again
    {
      std::lock_guard lock(sh_.mutex);
      if (sh_.faults.unacknowledgedWrites.count(name) > 0) return;
    }
    sendControl(sl::kCodeAck, 1);
    Bytes content(body.begin() + 6 + static_cast<std::ptrdiff_t>(fieldLength), body.end());
    const bool blocks = code == sl::kWriteBlocks;
    // Only block mode compares block lengths; otherwise one pass of data packets ends the write.
    const std::size_t blockSize = blocks ? firstSize : SIZE_MAX;
    // A header packet marked last carries all the data, so the data loop is skipped.
    bool closing = first.header.last == 1;
    // The first block's count includes the data that came with the header.
    std::size_t blockBytes = content.size();
    bool firstBlock = true;
    std::size_t stored = 0;
    std::ofstream out;
    while (!closing) {
      // One block of data packets, the last one marked.
      std::uint16_t accepted = 0;
      bool sawBlockHeader = false;
      for (;;) {
        Received r = readPacket(options().ackTimeoutMs);
        if (r.status == ReadStatus::Gone || r.status == ReadStatus::Timeout) return;
        if (r.status == ReadStatus::BadChecksum) {
          sendControl(sl::kCodeRepeat, r.header.number);
          continue;
        }
        // A later block's first packet starts with 0x30 0x01 and a 4-byte block header that is not
        // file data.
        const bool opensBlock = r.body.size() >= 4 && r.body[0] == 0x30 && r.body[1] == 0x01;
        if (!firstBlock && accepted == 0 && !opensBlock) {
          // Not a block after all: the PC has finished and sends a new request.
          io_.unread(sl::encodeDataPacket(r.header.number, r.header.last == 1, r.body));
          return;
        }
        // The packet is dropped without an acknowledgment so the PC resends it.
        if (sh_.take(&Faults::dropAcks)) continue;
        // A resend of the packet last taken (same number) is acknowledged again but not appended
        // twice.
        if (r.header.number != accepted || accepted == 0) {
          std::size_t from = 0;
          // Only the opening packet of a later block has its 4-byte header stripped, and the block
          // count restarts there.
          if (!firstBlock && !sawBlockHeader && opensBlock) {
            blockBytes = 0;
            from = 4;
            sawBlockHeader = true;
          }
          content.insert(content.end(), r.body.begin() + static_cast<std::ptrdiff_t>(from),
                         r.body.end());
          blockBytes += r.body.size() - from;
          accepted = r.header.number;
        }
        sendControl(sl::kCodeAck, r.header.number);
        if (r.header.last == 1) break;
      }
      if (path) store(*path, content, stored, out);
      firstBlock = false;
      // A short block ends the write. Example: with block size 1024, blocks of 1024 and 300 bytes
      // close after the second. After a full block, only a PC signal numbered 1 closes it.
      closing = !blocks || blockBytes < blockSize;
      if (!finishBlock(closing)) return;
      if (closing) return;
    }
    // Reached only when the header packet was already marked last.
    if (path) store(*path, content, stored, out);
    finishBlock(closing);
  }

  void typeQuery() {
    sendControl(sl::kCodeAck, 1);
    if (!readControl()) return;
    Bytes code;
    // The low 16 bits go first. Example: 0x4B454C4D is sent as 0x4C4D, then 0x4B45.
    sl::putU16(code, static_cast<std::uint16_t>(options().typeCode & 0xFFFF));
    sl::putU16(code, static_cast<std::uint16_t>(options().typeCode >> 16));
    // Sent once without the resend loop, then one PC control packet is awaited before the closing
    // acknowledgment.
    sendPacket(1, true, code);
    if (!readControl()) return;
    sendControl(sl::kCodeAck, 1);
  }

  void endExchange() {
    sendControl(sl::kCodeAck, 1);
    if (!readControl()) return;
    sendPacket(1, true, Bytes{0, 0});
    if (!readControl()) return;
    sendControl(sl::kCodeAck, 1);
  }

  // ---- modem

  void modemLine() {
    std::uint8_t b = 0;
    // The line is built one byte at a time; a time-out leaves the partial line for the next call.
    int n = io_.readExact(&b, 1, kIdlePollMs);
    if (n <= 0) return;
    if (b != '\r' && b != '\n') {
      line_.push_back(static_cast<char>(b));
      return;
    }
    // Skips the empty line a CR LF pair leaves between its two end bytes.
    if (line_.empty()) return;
    std::string command = line_;
    line_.clear();
    {
      std::lock_guard lock(sh_.mutex);
      // Every non-empty line is recorded, not only AT commands.
      sh_.modemLines.push_back(command);
    }
    std::string upper = command;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::string answer;
    // The ATD prefix is checked case-insensitively on the upper-cased copy.
    if (upper.rfind("ATD", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(modem_.dialDelayMs));
      if (failedDials_ < modem_.failDials) {
        ++failedDials_;
        answer = "NO CARRIER";
      } else {
        answer = modem_.dialAnswer;
        // Only an answer containing "CONNECT" switches to packet mode; any other dial answer keeps
        // the modem in command mode.
        online_ = answer.find("CONNECT") != std::string::npos;
      }
    } else {
      answer = modem_.initAnswer;
    }
    std::string reply = "\r\n" + answer + "\r\n";
    io_.write(std::span(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()));
  }

  FdStream& io_;
  ControllerSim::Shared& sh_;
  ModemOptions modem_;
  bool online_;
  std::string line_;
  int failedDials_ = 0;
};

}  // namespace

// Returns when the peer is gone or the simulator stops.
void serveSession(FdStream& io, ControllerSim::Shared& shared, const ModemOptions& modem) {
  Session(io, shared, modem).run();
}

}  // namespace kelm::sim::controller
