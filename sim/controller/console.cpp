// The controller's console: each command line gets one text answer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <vector>

#include "sim/controller/session.h"

namespace kelm::sim::controller {

namespace {

constexpr const char* kCommandError = "Error in command!";
constexpr const char* kCommandDone = "OK";

// Splits on any whitespace, so repeated spaces and tabs do not make empty words.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// "a.b.c.d" with every part 0..255.
bool isDotted(const std::string& s) {
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(s.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
  return a < 256 && b < 256 && c < 256 && d < 256;
}

// For example, "23:59:59" passes with ':' and limits 23, 59 and 59, while "24:00:00" fails on the
// first limit.
bool isTriple(const std::string& s, char sep, unsigned max1, unsigned max2, unsigned max3) {
  unsigned x, y, z;
  char s1, s2, tail;
  if (std::sscanf(s.c_str(), "%u%c%u%c%u%c", &x, &s1, &y, &s2, &z, &tail) != 5) return false;
  return s1 == sep && s2 == sep && x <= max1 && y <= max2 && z <= max3;
}

std::string fileList(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, std::uintmax_t>> files;
  std::error_code ec;
  // With the error_code form an unreadable folder yields no entries, and the answer becomes "0
  // file(s), 0 bytes".
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file()) continue;
    auto name = entry.path().filename().u8string();
    std::string plain(name.begin(), name.end());
    files.emplace_back(plain, entry.file_size());
  }
  // Pairs sort by name first, so the listing is alphabetical.
  std::sort(files.begin(), files.end());
  std::string out;
  std::uintmax_t total = 0;
  for (const auto& [name, size] : files) {
    char line[160];
    // Each name is padded to 32 columns and each size right-aligned in 10, with CRLF endings.
    std::snprintf(line, sizeof line, "%-32s %10ju\r\n", name.c_str(), size);
    out += line;
    total += size;
  }
  char summary[96];
  std::snprintf(summary, sizeof summary, "%zu file(s), %ju bytes\r\n", files.size(), total);
  return out + summary;
}

}  // namespace

std::string consoleAnswer(ControllerSim::Shared& shared, const std::string& line) {
  auto w = words(line);
  // A blank line, an unknown command or a wrong word count gets "Error in command!".
  if (w.empty()) return kCommandError;
  const std::string& cmd = w[0];
  const auto& options = shared.options;
  if (cmd == "PLCInfo" && w.size() == 1) {
    // A configured PLCInfo text replaces the generated one.
    if (options.plcInfo) return *options.plcInfo;
    return "KELM controller simulator\r\n" + options.model + "\r\nFirmware " +
           options.targetVersion + "\r\nNeed Target version " + options.targetVersion + "\r\n";
  }
  if (cmd == "filedir" && w.size() == 1) {
    // The shared mutex keeps a listing from running alongside another session's file changes.
    std::lock_guard lock(shared.mutex);
    return fileList(options.folder);
  }
  if (cmd == "filedelete") {
    // Takes the raw rest of the line after the first space, so names with inner spaces stay whole.
    std::string name = line.substr(std::min(line.size(), line.find(' ') + 1));
    // Refusing separators and dot names keeps deletion to plain files directly in the folder.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string::npos) {
      return "Could not delete file";
    }
    std::lock_guard lock(shared.mutex);
    std::error_code ec;
    auto path = options.folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
    if (!std::filesystem::is_regular_file(path, ec) || !std::filesystem::remove(path, ec)) {
      return "Could not delete file";
    }
    return "File deleted";
  }
  if (cmd == "GetTime" && w.size() == 1) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%H:%M:%S %d.%m.%Y", &local);
    return text;
  }
  // The Set commands only check their argument's form and answer OK; they change no clock or
  // address.
  if (w.size() == 2) {
    if (cmd == "SetTime" && isTriple(w[1], ':', 23, 59, 59)) return kCommandDone;
    if (cmd == "SetDate" && isTriple(w[1], '.', 31, 12, 9999)) return kCommandDone;
    if ((cmd == "SetIP" || cmd == "SetMask" || cmd == "SetGate") && isDotted(w[1])) {
      return kCommandDone;
    }
  }
  return kCommandError;
}

}  // namespace kelm::sim::controller
