/*
 * Simulates Modbus slaves on a serial line. Options come as key=value items separated by & or ,
 * and fill modbus_sim_options; modbus_sim_device then builds one model for each distinct address,
 * marks silent slaves and attaches exception rules. Incoming bytes are split into RTU frames by
 * length and CRC, or into ASCII frames by the decoder; each request goes to the addressed model,
 * is logged, and its encoded answer is sent after the turnaround delay. runModbusSimCommand turns
 * command-line flags into the same option text before serving a pty until a signal.
 */
#include "sim/modbus/modbus_sim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/serial/pty_simulator.h"

namespace kelm::sim {

namespace {

// The most RTU bytes kept while waiting for a frame to complete; once more than this are buffered,
// they are dropped.
constexpr std::size_t max_rtu_request = 256;

// Accepts text only if strtol reads all of it in base 10 and the value lies in [low, high]: "12"
// within 1..247 gives 12, while "", "12x" and "300" fail and leave out untouched.
bool parse_int(std::string_view text, long low, long high, long& out) {
  if (text.empty() || text.size() > 18) return false;
  // strtol needs a terminated string, which a string_view need not be.
  const std::string copy(text);
  char* end = nullptr;
  const long v = std::strtol(copy.c_str(), &end, 10);
  if (end != copy.c_str() + copy.size() || v < low || v > high) return false;
  out = v;
  return true;
}

// "SLAVE:ADDRESS:CODE".
bool parse_exception(std::string_view text, std::vector<modbus_exception_rule>& out) {
  const std::size_t a = text.find(':');
  // Both colons must be present; b is npos if either is missing. "2:100:3" gives slave 2, address
  // 100, code 3, while a third colon makes the code part fail.
  const std::size_t b = a == std::string_view::npos ? a : text.find(':', a + 1);
  if (b == std::string_view::npos) return false;
  long slave = 0;
  long address = 0;
  long code = 0;
  if (!parse_int(text.substr(0, a), 1, 247, slave) ||
      !parse_int(text.substr(a + 1, b - a - 1), 0, 65535, address) ||
      !parse_int(text.substr(b + 1), 1, 255, code)) {
    return false;
  }
  out.push_back(
      {static_cast<int>(slave), static_cast<int>(address), static_cast<std::uint8_t>(code)});
  return true;
}

}  // namespace

// Items are applied in order, and on failure the ones before stay applied. The first slave=
// replaces the default and clears more_slaves; later ones append, so "slave=3&slave=5" gives slave
// 3 and more {5}. Any unknown key or bad value stops with an error naming the item.
bool parse_modbus_sim_options(std::string_view text, modbus_sim_options& out, std::string& error) {
  bool first_slave = true;
  for (const serial::SimOption& option : serial::splitSimOptions(text, "&,")) {
    const std::string_view key = option.key;
    const std::string_view value = option.value;
    long n = 0;
    if (key == "proto" && (value == "rtu" || value == "ascii")) {
      out.framing = value == "rtu" ? modbus_framing::rtu : modbus_framing::ascii;
    } else if (key == "slave" && parse_int(value, 1, 247, n)) {
      if (first_slave) {
        out.slave = static_cast<int>(n);
        out.more_slaves.clear();
        first_slave = false;
      } else {
        out.more_slaves.push_back(static_cast<int>(n));
      }
    } else if (key == "trace" && parse_int(value, 0, 1, n)) {
      out.trace = n != 0;
    } else if (key == "silent" && parse_int(value, 1, 247, n)) {
      out.silent.push_back(static_cast<int>(n));
    } else if (key == "exception" && parse_exception(value, out.exceptions)) {
    } else if (key == "delay" && parse_int(value, 0, 10000, n)) {
      out.turnaround = std::chrono::milliseconds(n);
    } else if (key == "size" && parse_int(value, 1, 65536, n)) {
      out.table_size = static_cast<std::size_t>(n);
    } else {
      error = "bad option: " + std::string(option.item);
      return false;
    }
  }
  return true;
}

// A repeated address keeps one model; silent and exception entries for addresses with no model are
// ignored.
modbus_sim_device::modbus_sim_device(const modbus_sim_options& options)
    : options_(options), trace_(options.trace) {
  std::vector<int> addresses{options.slave};
  addresses.insert(addresses.end(), options.more_slaves.begin(), options.more_slaves.end());
  for (int address : addresses) {
    if (!slaves_.contains(address)) {
      slaves_[address] = std::make_unique<modbus_slave_model>(address, options.table_size);
    }
  }
  for (int address : options.silent) {
    if (auto* s = slave(address)) s->silent = true;
  }
  for (const modbus_exception_rule& rule : options.exceptions) {
    if (auto* s = slave(rule.slave)) s->exceptions[rule.address] = rule.code;
  }
}

// Returns nullptr for an address with no model.
modbus_slave_model* modbus_sim_device::slave(int address) {
  const auto it = slaves_.find(address);
  return it == slaves_.end() ? nullptr : it->second.get();
}

// Returns a copy under the lock so the caller can read it while the serving side keeps appending.
std::vector<modbus_request_record> modbus_sim_device::requests() const {
  std::lock_guard lock(log_mutex_);
  return requests_;
}

void modbus_sim_device::clear_requests() {
  std::lock_guard lock(log_mutex_);
  requests_.clear();
}

// The request has no CRC here. With six or more bytes, start comes from bytes 2-3; functions 5 and
// 6 count as one item, others take bytes 4-5, so 01 03 00 0A 00 02 gives slave 1, function 3,
// start 10, count 2. A one-byte request logs function 0.
void modbus_sim_device::record(const byte_vector& request, sysobj::Clock::TimePoint at,
                               bool answered) {
  modbus_request_record r{request[0], request.size() > 1 ? request[1] : 0, 0, 0, at, answered};
  if (request.size() >= 6) {
    r.start = (request[2] << 8) | request[3];
    r.count = r.function == 5 || r.function == 6 ? 1 : (request[4] << 8) | request[5];
  }
  // Trace printing happens outside the lock; only the append below is guarded.
  if (trace_) {
    std::printf("request slave=%d function=%d start=%d count=%d%s\n", r.slave, r.function, r.start,
                r.count, answered ? "" : " (no answer)");
    std::fflush(stdout);
  }
  std::lock_guard lock(log_mutex_);
  requests_.push_back(r);
}

void modbus_sim_device::onReceive(std::span<const std::uint8_t> bytes,
                                  sysobj::Clock::TimePoint wire_end, serial::SimLine& line) {
  // ASCII framing feeds its own decoder, so pending_ is used only for RTU.
  if (options_.framing == modbus_framing::ascii) {
    take_ascii(bytes, line, wire_end);
    return;
  }
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  take_rtu(line, wire_end);
}

// Takes as many complete frames from pending_ as it holds; bytes after a frame stay for the next
// pass or the next arrival.
void modbus_sim_device::take_rtu(serial::SimLine& line, sysobj::Clock::TimePoint wire_end) {
  for (;;) {
    const int length = rtu_request_length(pending_);
    // A length of 0 from rtu_request_length means wait for more bytes.
    if (length == 0) return;
    // Without a length rule, what arrived together is taken as the request.
    const std::size_t size = length < 0 ? pending_.size() : static_cast<std::size_t>(length);
    if (pending_.size() < size) {
      // Too many bytes without a complete frame means sync is lost, so they are dropped rather
      // than allowed to grow.
      if (pending_.size() > max_rtu_request) pending_.clear();
      return;
    }
    const std::span<const std::uint8_t> frame(pending_.data(), size);
    byte_vector request(frame.begin(), frame.end() - 2);
    // The CRC is stored low byte first: trailing bytes 0x84 0x0A give 0x0A84.
    const auto crc = static_cast<std::uint16_t>(frame[size - 2] | (frame[size - 1] << 8));
    // Four bytes is the least a frame can be: address, function and the two CRC bytes.
    if (size >= 4 && mbopc::modbus_crc16(request) == crc) {
      reply(request, line, wire_end);
      // Removes the frame only after replying, so bytes that came with it are parsed on the next
      // pass.
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(size));
    } else {
      // Lost sync: a real slave waits for the line to go quiet; here what
      // came in one piece is dropped.
      ++rejected_;
      pending_.clear();
    }
    if (pending_.empty()) return;
  }
}

void modbus_sim_device::take_ascii(std::span<const std::uint8_t> bytes, serial::SimLine& line,
                                   sysobj::Clock::TimePoint wire_end) {
  while (!bytes.empty()) {
    std::size_t consumed = 0;
    // The decoder reports how much it used; the rest of the chunk is fed on the next pass.
    const int status = ascii_.feed(mbopc::feed_chunk, bytes, consumed);
    bytes = bytes.subspan(std::min(consumed, bytes.size()));
    if (status == mbopc::feed_incomplete) return;
    if (status == mbopc::feed_frame) {
      byte_vector request;
      ascii_.take_payload(request);
      reply(request, line, wire_end);
    } else {
      ++rejected_;
    }
    // Reset after each frame or error so the next frame starts clean.
    ascii_.reset();
    // Stops if the decoder took nothing, which would otherwise loop forever on the same bytes.
    if (consumed == 0) return;
  }
}

void modbus_sim_device::reply(const byte_vector& request, serial::SimLine& line,
                              sysobj::Clock::TimePoint wire_end) {
  // Address 0 is handed to every model; an unknown address gives no payload, so nothing is sent.
  if (request.empty()) return;
  byte_vector payload;
  if (request[0] == 0) {
    // A broadcast reaches every slave; none answers.
    for (auto& [address, model] : slaves_) model->answer(request);
  } else if (modbus_slave_model* target = slave(request[0])) {
    payload = target->answer(request);
    // A silent slave still has its model process the request; only the answer is thrown away.
    if (target->silent) payload.clear();
  }
  // Logged before sending, with whether an answer went out.
  record(request, wire_end, !payload.empty());
  if (payload.empty()) return;
  byte_vector frame;
  if (options_.framing == modbus_framing::ascii) {
    mbopc::modbus_ascii_codec().encode(payload, frame);
  } else {
    mbopc::modbus_rtu_codec().encode(payload, frame);
  }
  ++answered_;
  // The answer starts at the request's end plus the turnaround, 1 ms by default as the help text
  // says.
  line.send(frame, wire_end + options_.turnaround);
}

// Registers a factory under "modbus" that parses the options and returns nullptr, with the error
// filled in, when they are bad.
void register_modbus_simulator() {
  serial::registerSimulator(
      "modbus",
      [](std::string_view options, std::string& error) -> std::unique_ptr<serial::SimDevice> {
        modbus_sim_options parsed;
        if (!parse_modbus_sim_options(options, parsed, error)) return nullptr;
        return std::make_unique<modbus_sim_device>(parsed);
      });
}

namespace {

void print_help() {
  std::printf(
      "usage: kelm-sim modbus [--proto rtu|ascii] [--slave N]... [--silent N]\n"
      "                       [--exception S:A:C] [--delay MS] [--size N]\n"
      "                       [--link PATH] [--trace]\n"
      "Modbus slaves on a new pseudo-terminal. Prints the path to open and\n"
      "serves until interrupted.\n"
      "  --proto     framing, rtu (default) or ascii\n"
      "  --slave     slave address 1..247 (default 1); repeat for more slaves\n"
      "  --silent    this slave takes requests but never answers\n"
      "  --exception slave S answers requests touching address A with\n"
      "              exception code C\n"
      "  --trace     print each request on standard output\n"
      "  --delay   milliseconds from a request's end to the reply (default 1)\n"
      "  --size    entries in each table (default 1000)\n"
      "  --link    also make a symbolic link at PATH to the pty\n"
      "Holding register i starts as i, input register i as 0x1000+i, discrete\n"
      "input i is on when i is a multiple of 3, coils start off.\n");
}

}  // namespace

// Turns flags into option text, so "--slave 2 --trace" becomes "slave=2&trace=1", then checks it
// before registering and serving it as "sim:modbus?" plus that text. A flag with no value after it
// is reported as unknown, with exit code 2.
int runModbusSimCommand(int argc, char** argv) {
  std::string options;
  std::string link;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_help();
      return 0;
    }
    const bool has_value = i + 1 < argc;
    if (arg == "--link" && has_value) {
      link = argv[++i];
    } else if (arg == "--trace") {
      if (!options.empty()) options += '&';
      options += "trace=1";
    } else if ((arg == "--proto" || arg == "--slave" || arg == "--delay" || arg == "--size" ||
                arg == "--silent" || arg == "--exception") &&
               has_value) {
      if (!options.empty()) options += '&';
      // substr(2) drops the leading "--", so the flag name becomes the option key.
      options += std::string(arg.substr(2)) + "=" + argv[++i];
    } else {
      std::fprintf(stderr, "modbus: unknown argument %s (see --help)\n", argv[i]);
      return 2;
    }
  }
  modbus_sim_options parsed;
  std::string error;
  if (!parse_modbus_sim_options(options, parsed, error)) {
    std::fprintf(stderr, "modbus: %s\n", error.c_str());
    return 2;
  }
  register_modbus_simulator();
  // Serves on a new pty until interrupted; a non-empty link also gets a symbolic link to it.
  return serial::servePtyUntilSignal("sim:modbus?" + options, link);
}

}  // namespace kelm::sim
