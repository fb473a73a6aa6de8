/*
 * Converts the driver configuration to and from the ".oxw" XML text and reads or writes that text
 * as a file. Export builds the text with Writer, emitting every field of every line and slot in a
 * fixed order. Import parses with pugixml into a fresh configuration, copies each line's data bits
 * over from the current one, applies enforceSettingRanges and only then assigns the result. The
 * file wrappers add a whole-file read, and a write that goes to a temporary file renamed over the
 * target.
 */
#include "rs485opc/config/oxw_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "rs485opc/config/setting_ranges.h"

namespace kelm::rs485 {
namespace {

// Text is built with one line feed between every '>' and the next '<'.
class Writer {
 public:
  void open(const char* name) { tag("<" + std::string(name) + ">"); }
  void close(const char* name) { tag("</" + std::string(name) + ">"); }
  void field(const char* name, long long v) {
    // std::to_string writes plain decimal with a sign, so an empty slot's dev_type is written as
    // "-1".
    tag("<" + std::string(name) + ">" + std::to_string(v) + "</" + name + ">");
  }
  std::string text() && { return std::move(out_); }

 private:
  void tag(const std::string& t) {
    out_ += '\n';
    out_ += t;
  }
  // The text starts with the XML declaration, so even the first tag is preceded by a line feed.
  std::string out_ = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
};

struct ParseError {
  std::string reason;
};

// A missing element gives `missing`. An element that is present but empty or not a whole number
// throws ParseError with the untrimmed text appended to `what`.
template <typename T>
T parseNumber(const pugi::xml_node& parent, const char* name, T missing, const char* what) {
  const pugi::xml_node node = parent.child(name);
  if (!node) return missing;
  std::string text = node.text().get();
  // Surrounding white space is not part of the number.
  const auto first = text.find_first_not_of(" \t\r\n");
  const auto last = text.find_last_not_of(" \t\r\n");
  const std::string trimmed =
      first == std::string::npos ? "" : text.substr(first, last - first + 1);
  T value{};
  const char* begin = trimmed.data();
  const char* end = trimmed.data() + trimmed.size();
  // std::from_chars does not accept a leading '+', so it is skipped here. " +12 " trims to "+12"
  // and parses as 12, while "12a" stops before 'a', leaves ptr != end and throws.
  if (!trimmed.empty() && trimmed[0] == '+') ++begin;
  // For the unsigned period, from_chars rejects a minus sign, so "-1" throws "Can't parse to
  // ulong: -1".
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (trimmed.empty() || ec != std::errc() || ptr != end)
    throw ParseError{std::string(what) + text};
  return value;
}

int readInt(const pugi::xml_node& parent, const char* name, int missing = 0) {
  return parseNumber<int>(parent, name, missing, "Can't parse to int: ");
}

// Missing elements become 0, not the _OneLineCfg defaults. A line without <period> gets 0, which
// enforceSettingRanges later replaces with 1000. A missing <wait_time> stays 0 because 0 lies
// inside 0..300. The data bits are not read here.
void readLine(const pugi::xml_node& node, _OneLineCfg& line) {
  line.used = readInt(node, "used");
  line.speed = readInt(node, "speed");
  line.parity = readInt(node, "parity");
  line.stopBits = readInt(node, "stopbits");
  line.period = parseNumber<std::uint32_t>(node, "period", 0, "Can't parse to ulong: ");
  line.waitTime = readInt(node, "wait_time");
  line.restarts = readInt(node, "restart_cnt");
  line.auto485 = readInt(node, "auto_485");
  line.listen = readInt(node, "listen_mode");
  line.transmCtrl = readInt(node, "transm_ctrl");
  line.oldMode = readInt(node, "old_mode");
  line.isRadio = readInt(node, "is_radio");
  line.addTimeout = readInt(node, "add_timeout");
  std::size_t slot = 0;
  // Slots are filled in document order, and any "one_device" after the 128th is dropped.
  for (const pugi::xml_node dev : node.child("devices").children("one_device")) {
    if (slot >= line.devices.size()) break;  // extra entries are ignored
    OneDevCfg& d = line.devices[slot++];
    d.adrType = readInt(dev, "adr_type");
    d.adr = readInt(dev, "adr");
    // dev_type defaults to -1, so a "one_device" entry without it is an empty slot, whereas
    // adr_type and adr default to 0.
    d.devType = readInt(dev, "dev_type", -1);
  }
  // Slots the file does not list are empty.
  for (; slot < line.devices.size(); ++slot) line.devices[slot] = OneDevCfg{0, 0, -1};
}

// Loops because write may accept fewer bytes than asked. EINTR retries the call, and any other
// negative result or a zero return gives false.
bool writeWhole(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Every slot is written, empty ones included, so the output always has 32 one_line and 4096
// one_device elements. dataBits is never written.
std::string exportOxw(const _DriverCfg& cfg) {
  Writer w;
  w.open("OPC_CONF");
  w.field("show_all_ports", cfg.showAllPorts);
  w.open("Lines");
  for (const _OneLineCfg& line : cfg.lines) {
    w.open("one_line");
    w.field("used", line.used);
    w.field("speed", line.speed);
    w.field("parity", line.parity);
    w.field("stopbits", line.stopBits);
    w.field("period", line.period);
    w.field("wait_time", line.waitTime);
    w.field("restart_cnt", line.restarts);
    w.field("auto_485", line.auto485);
    w.field("listen_mode", line.listen);
    w.field("transm_ctrl", line.transmCtrl);
    w.field("old_mode", line.oldMode);
    w.field("is_radio", line.isRadio);
    w.field("add_timeout", line.addTimeout);
    w.open("devices");
    for (const OneDevCfg& dev : line.devices) {
      w.open("one_device");
      w.field("adr_type", dev.adrType);
      w.field("adr", dev.adr);
      w.field("dev_type", dev.devType);
      w.close("one_device");
    }
    w.close("devices");
    w.close("one_line");
  }
  w.close("Lines");
  w.close("OPC_CONF");
  return std::move(w).text();
}

bool importOxw(std::string_view document, _DriverCfg& cfg, std::string& reason,
               std::vector<std::string>* notes) {
  pugi::xml_document doc;
  if (!doc.load_buffer(document.data(), document.size(), pugi::parse_default,
                       pugi::encoding_auto)) {
    reason = "Msxml can't load xml file";
    return false;
  }
  const pugi::xml_node root = doc.document_element();
  if (std::strcmp(root.name(), "OPC_CONF") != 0) {
    reason = "Incorrect type of xml documet";
    return false;
  }
  // Parsing fills a local copy, so an exception or any early return leaves `cfg` unchanged. Lines
  // the file does not list keep all-default slots {-1, -1, -1}.
  _DriverCfg loaded;
  try {
    loaded.showAllPorts = readInt(root, "show_all_ports");
    std::size_t index = 0;
    for (const pugi::xml_node line : root.child("Lines").children("one_line")) {
      // A 33rd and any later "one_line" is ignored.
      if (index >= loaded.lines.size()) break;
      readLine(line, loaded.lines[index++]);
    }
    // Lines the file does not list stay unused with default settings.
  } catch (const ParseError& e) {
    reason = e.reason;
    return false;
  }
  // Copied by line position from the current configuration. The Oxw range check skips dataBits, so
  // these values pass through unchecked.
  for (std::size_t i = 0; i < loaded.lines.size(); ++i)
    loaded.lines[i].dataBits = cfg.lines[i].dataBits;
  std::vector<std::string> replaced = enforceSettingRanges(loaded, SettingNames::Oxw);
  if (notes) *notes = std::move(replaced);
  cfg = loaded;
  return true;
}

// The generated text is parsed back before anything is written to disk.
bool exportOxwFile(const std::string& path, const _DriverCfg& cfg, std::string& reason) {
  const std::string text = exportOxw(cfg);
  pugi::xml_document check;
  if (!check.load_buffer(text.data(), text.size())) {
    reason = "the document does not parse back";
    return false;
  }
  // mkstemp requires the trailing "XXXXXX". Keeping the temporary file beside the target lets
  // std::rename replace the target in one step on POSIX.
  const std::string temp = path + ".tmp-XXXXXX";
  std::string tempName = temp;
  const int fd = mkstemp(tempName.data());
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  // mkstemp creates the file as 0600, so the mode is widened to 0644 before the rename.
  fchmod(fd, 0644);
  const bool written = writeWhole(fd, text) && fsync(fd) == 0;
  // Saved before close, because close may overwrite errno.
  const int savedErrno = errno;
  close(fd);
  if (!written || std::rename(tempName.c_str(), path.c_str()) != 0) {
    // Uses the rename's errno when writing succeeded, and otherwise the errno saved from write or
    // fsync.
    reason = std::strerror(written ? errno : savedErrno);
    unlink(tempName.c_str());
    return false;
  }
  return true;
}

bool importOxwFile(const std::string& path, _DriverCfg& cfg, std::string& reason,
                   std::vector<std::string>* notes) {
  // Read as raw bytes, because importOxw lets pugixml detect the encoding itself.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    reason = "Msxml can't load xml file";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return importOxw(text.str(), cfg, reason, notes);
}

// Looks for ".oxw" anywhere in the path: "conf" becomes "conf.oxw", while "a.oxw.bak" is returned
// unchanged.
std::string withOxwExtension(const std::string& path) {
  return path.find(".oxw") == std::string::npos ? path + ".oxw" : path;
}

}  // namespace kelm::rs485
