/*
 * Joins an InstrumentBus to a simulated serial line and configures it from an option string.
 * onReceive feeds received bytes to a frame assembler and sends each non-empty answer after the
 * wire end plus the answer delay. onTick, when a second-master period is set, sends a read of the
 * next stored parameter in turn and the bus's answer to it. registerRs485Simulator installs an
 * "rs485" factory that builds a fresh bus per device and applies configureFromOptions.
 */
#include "sim/rs485/instrument_line.h"

#include <algorithm>
#include <charconv>

#include "sim/rs485/catalogue_instruments.h"

namespace kelm::sim {
namespace {

bool parseInt(std::string_view text, int& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be a number: "12x" fails.
  return ec == std::errc() && ptr == text.data() + text.size();
}

bool parseHex(std::string_view text, std::vector<std::uint8_t>& out) {
  // Odd length fails; each pair of characters is one hex byte.
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned v = 0;
    auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
    if (ec != std::errc() || ptr != text.data() + i + 2) return false;
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return true;
}

// "16", "1000/11".
bool parseAddress(std::string_view text, int& address, bool& address11) {
  address11 = text.ends_with("/11");
  if (address11) text.remove_suffix(3);
  // Without "/11" only 0..255 are accepted, so "1000" needs "1000/11".
  return parseInt(text, address) && address >= 0 && address <= (address11 ? 2047 : 255);
}

}  // namespace

void InstrumentLine::onReceive(std::span<const std::uint8_t> bytes,
                               sysobj::Clock::TimePoint wireEnd, serial::SimLine& line) {
  const rs485::ParseContext context{};
  for (std::uint8_t b : bytes) {
    // feed reports true only once a whole frame has been assembled.
    if (!assembler_.feed(static_cast<char>(b), context)) continue;
    const InstrumentBus::Answer answer = bus_->handle(assembler_.frame());
    // An absent or silent address gives no characters, so nothing is sent.
    if (answer.characters.empty()) continue;
    line.send(
        {reinterpret_cast<const std::uint8_t*>(answer.characters.data()), answer.characters.size()},
        wireEnd + answer.delay);
  }
}

std::optional<sysobj::Clock::TimePoint> InstrumentLine::onTick(sysobj::Clock::TimePoint now,
                                                               serial::SimLine& line) {
  // With no period set, no further tick is asked for.
  if (!options_.secondMaster) return std::nullopt;
  const std::vector<ParameterRef> parameters = bus_->parameters();
  if (!parameters.empty()) {
    // Goes round the parameters in map order; the counter keeps running if parameters are added.
    const ParameterRef& p = parameters[nextParameter_++ % parameters.size()];
    std::vector<std::uint8_t> indexBytes;
    if (p.index >= 0) indexBytes = {0, static_cast<std::uint8_t>(p.index)};
    const std::string request = frameCharacters(p.addressKey, p.hash, true, indexBytes);
    line.send({reinterpret_cast<const std::uint8_t*>(request.data()), request.size()}, now);
    // The frame is built directly for handle rather than parsed back from the characters sent.
    rs485::BusFrame frame;
    frame.hash = p.hash;
    frame.address = p.addressKey;
    frame.request = true;
    frame.count = static_cast<std::uint8_t>(indexBytes.size());
    std::copy(indexBytes.begin(), indexBytes.end(), frame.data.begin());
    const InstrumentBus::Answer answer = bus_->handle(frame);
    // The instrument answers a little after the other master's request.
    if (!answer.characters.empty())
      line.send({reinterpret_cast<const std::uint8_t*>(answer.characters.data()),
                 answer.characters.size()},
                now + std::chrono::milliseconds(2) + answer.delay);
  }
  return now + *options_.secondMaster;
}

bool configureFromOptions(std::string_view options, InstrumentBus& bus, std::string& error,
                          LineOptions* line) {
  for (std::string_view option : serial::splitSimFields(options, '&')) {
    const auto eq = option.find('=');
    const std::string_view name = option.substr(0, eq);
    // An option without '=' gets an empty value; for "live" that turns live mode on, since only
    // "0" turns it off.
    const std::string_view value = eq == std::string_view::npos ? "" : option.substr(eq + 1);
    if (name == "master") {
      int ms = 0;
      if (!parseInt(value, ms) || ms <= 0) {
        error = "master needs a period in milliseconds";
        return false;
      }
      // Without line options the period is checked but not kept.
      if (line) line->secondMaster = std::chrono::milliseconds(ms);
    } else if (name == "delay") {
      int ms = 0;
      if (!parseInt(value, ms) || ms < 0) {
        error = "delay needs milliseconds";
        return false;
      }
      bus.setDefaultDelay(std::chrono::milliseconds(ms));
    } else if (name == "live") {
      // Numbers of catalogue instruments move with every read.
      bus.setLive(value != "0");
    } else if (name == "dev") {
      // TYPE@ADDR[/11], several joined with ','.
      for (std::string_view entry : serial::splitSimFields(value, ',')) {
        const auto at = entry.find('@');
        int type = 0;
        int address = 0;
        bool address11 = false;
        if (at == std::string_view::npos || !parseInt(entry.substr(0, at), type) ||
            !parseAddress(entry.substr(at + 1), address, address11) ||
            !addCatalogueInstrument(bus, type, address, address11)) {
          error = "dev needs type@address[/11] with a type 0..35, got " + std::string(entry);
          return false;
        }
      }
    } else if (name == "value") {
      for (std::string_view entry : serial::splitSimFields(value, ',')) {
        const auto fields = serial::splitSimFields(entry, ':');
        int address = 0;
        bool address11 = false;
        std::vector<std::uint8_t> bytes;
        if (fields.size() != 3 || !parseAddress(fields[0], address, address11) ||
            !parseHex(fields[2], bytes)) {
          error = "value needs address:mnemonic[#index]:hex, got " + std::string(entry);
          return false;
        }
        std::string_view mnemonic = fields[1];
        int index = -1;
        if (const auto hash = mnemonic.find('#'); hash != std::string_view::npos) {
          // The index must fit one byte, 0..255.
          if (!parseInt(mnemonic.substr(hash + 1), index) || index < 0 || index > 255) {
            error = "bad index in " + std::string(entry);
            return false;
          }
          mnemonic = mnemonic.substr(0, hash);
        }
        bus.setValue(address, address11, mnemonic, index, std::move(bytes));
      }
    } else if (!name.empty()) {
      error = "unknown option " + std::string(name);
      return false;
    }
  }
  return true;
}

void registerRs485Simulator() {
  serial::registerSimulator(
      "rs485",
      [](std::string_view options, std::string& error) -> std::unique_ptr<serial::SimDevice> {
        // The bus is shared with the line device that answers from it.
        auto bus = std::make_shared<InstrumentBus>();
        LineOptions lineOptions;
        if (!configureFromOptions(options, *bus, error, &lineOptions)) return nullptr;
        return std::make_unique<InstrumentLine>(std::move(bus), lineOptions);
      });
}

}  // namespace kelm::sim
