/*
 * Gives each named log one shared Sink, either an append-mode file under the state folder or
 * standard error, and formats printf-style lines with optional leading directives. Log::open looks
 * the name up in a registry of weak pointers under a mutex and creates a Sink only when no live
 * Log still holds one, so every handle of a name writes through the same file and the same lock.
 * Log::vwrite filters by level, puts a time stamp, the name and the level before formatLine's
 * text, and leaves errno as the caller had it.
 */
#include "platform/log/log.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/sysobj/file_name.h"
#include "platform/variant/filetime.h"

namespace kelm::log {

// Where the lines of one named log end up. Shared by every Log object of
// that name; one mutex keeps lines whole.
class Sink {
 public:
  // Mode "ae" appends and sets close-on-exec. An empty path or a failed open leaves file_ null and
  // path_ empty, which is how Log::path reports standard error.
  explicit Sink(std::string path) : path_(std::move(path)) {
    if (!path_.empty()) file_ = std::fopen(path_.c_str(), "ae");
    if (!file_) path_.clear();  // standard error it is
  }
  ~Sink() {
    if (file_) std::fclose(file_);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void writeLine(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::FILE* out = file_ ? file_ : stderr;
    // A full disk or a closed stderr must not stop the program: ignore errors.
    std::fwrite(line.data(), 1, line.size(), out);
    // Flushing each line makes it visible at once and keeps earlier lines if the process dies.
    std::fflush(out);
  }
  const std::string& path() const { return path_; }

 private:
  std::mutex mutex_;
  std::string path_;
  std::FILE* file_ = nullptr;
};

namespace {

// Read only when a new Sink is created, so changing it does not move sinks that are already open.
std::atomic<bool> gHeadless{false};

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}

// Holds weak pointers, so a sink closes when its last Log goes away, and the next open of that
// name reopens the file.
std::map<std::string, std::weak_ptr<Sink>>& sinks() {
  static std::map<std::string, std::weak_ptr<Sink>> s;
  return s;
}

// mkdir results are ignored. If a folder cannot be made, fopen fails later and the sink falls back
// to standard error. With neither variable set the result is empty, which also means standard
// error.
std::string stateDirectory() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    mkdir((std::string(home) + "/.local").c_str(), 0700);
    base = std::string(home) + "/.local/state";
  } else {
    return {};
  }
  mkdir(base.c_str(), 0700);
  const std::string dir = base + "/kelm";
  mkdir(dir.c_str(), 0700);
  return dir;
}

std::string timeStamp() {
  const SystemTime t = toLocalTime(fileTimeNow());
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %s ", t.year, t.month, t.day,
                formatTimeOfDay(t, '.').c_str());
  return text;
}

}  // namespace

// Masking to 32 bits lets a negative int such as -2147467259, which is
// static_cast<int>(0x80004005u), match the table. Codes 1 to 4095 outside the table use strerror,
// and the rest print as eight hex digits; -1, for example, gives "error 0xFFFFFFFF".
std::string errorText(long code) {
  const auto u = static_cast<unsigned long>(code) & 0xFFFFFFFFul;
  switch (u) {
    case 0:
      return "success";
    case 1:
      return "S_FALSE";
    case 0x80004001ul:
      return "not implemented";
    case 0x80004005ul:
      return "unspecified failure";
    case 0x80070057ul:
      return "invalid argument";
    case 0x8007000Eul:
      return "out of memory";
    case 0x80020005ul:
      return "type mismatch";
    case 0x8002000Aul:
      return "overflow";
    case 0x80040154ul:
      return "class not registered";
    default:
      break;
  }
  if (code > 0 && code < 4096) return std::strerror(static_cast<int>(code));
  char text[32];
  std::snprintf(text, sizeof text, "error 0x%08lX", u);
  return text;
}

// Any "%!" plus one character is removed, but only L and e have an effect. For "%!e loCreate()="
// with 0, the body becomes "loCreate()=", 0 is taken from the arguments first, and the line ends
// "0 (success)".
std::string formatLine(const char* format, std::va_list args, int savedErrno) {
  bool lastError = false;
  bool codeFirst = false;
  std::string_view f(format ? format : "");
  // Leading directives, each possibly followed by one space.
  while (f.size() >= 3 && f[0] == '%' && f[1] == '!') {
    if (f[2] == 'L') lastError = true;
    if (f[2] == 'e') codeFirst = true;
    f.remove_prefix(3);
    if (!f.empty() && f.front() == ' ') f.remove_prefix(1);
  }
  std::va_list work;
  va_copy(work, args);
  int code = 0;
  // Taken from the copy before formatting, so the body's own conversions start at the next
  // argument.
  if (codeFirst) code = va_arg(work, int);
  const std::string body(f);
  std::vector<char> buffer(256);
  for (;;) {
    std::va_list attempt;
    // A va_list cannot be reused after vsnprintf, so each attempt gets a fresh copy. A 5000-byte
    // result fails at 256 bytes and succeeds on the second try at 5001.
    va_copy(attempt, work);
// The format is the caller's constant with its leading directives cut off,
// so it cannot be a literal here.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
#endif
    const int n = std::vsnprintf(buffer.data(), buffer.size(), body.c_str(), attempt);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    va_end(attempt);
    if (n < 0) {
      buffer.assign(1, '\0');
      break;
    }
    if (static_cast<std::size_t>(n) < buffer.size()) break;
    buffer.resize(static_cast<std::size_t>(n) + 1);
  }
  va_end(work);
  std::string line(buffer.data());
  if (codeFirst) line += std::to_string(code) + " (" + errorText(code) + ")";
  if (lastError) line += std::string(": ") + std::strerror(savedErrno);
  return line;
}

Log::Log(std::string name, int maxLevel, std::shared_ptr<Sink> sink)
    : name_(std::move(name)), maxLevel_(maxLevel), sink_(std::move(sink)) {}

// The registry lock covers both lookup and creation, so two threads opening one name get one sink.
// Each call still returns its own Log with its own level.
std::shared_ptr<Log> Log::open(std::string_view name, int maxLevel) {
  std::lock_guard lock(registryMutex());
  std::string key(name);
  std::shared_ptr<Sink> sink = sinks()[key].lock();
  if (!sink) {
    std::string path;
    if (!gHeadless) {
      const std::string dir = stateDirectory();
      if (!dir.empty()) path = dir + "/" + sysobj::safeFileName(name, ".log");
    }
    sink = std::make_shared<Sink>(path);
    sinks()[key] = sink;
  }
  return std::make_shared<Log>(key, maxLevel, sink);
}

const std::string& Log::path() const {
  return sink_->path();
}

void Log::write(int level, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  vwrite(level, format, args);
  va_end(args);
}

// errno is saved before any work, because the time stamp, formatting and writing may change it. It
// is restored after the write.
void Log::vwrite(int level, const char* format, std::va_list args) {
  const int savedErrno = errno;
  if (level > maxLevel_) return;
  std::string line = timeStamp() + "[" + name_ + "] " + std::to_string(level) + " " +
                     formatLine(format, args, savedErrno);
  // A newline is added only when missing, so a format that already ends in "\n" does not leave a
  // blank line.
  if (line.empty() || line.back() != '\n') line += '\n';
  sink_->writeLine(line);
  errno = savedErrno;
}

void setHeadless(bool headless) {
  gHeadless = headless;
}

}  // namespace kelm::log
