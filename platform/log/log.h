#pragma once
// Named diagnostic logs, levels 1 (error) to 7 (trace). A line is written
// printf-style; a format may begin with directives:
//   "%!T"  no effect (every line carries a time stamp anyway)
//   "%!L"  appends the text of the last system error (errno at the call)
//   "%!e"  the FIRST variadic argument is an int (HRESULT) error code; the line ends
//          with the code and its text, e.g. "loCreate()=0 (success)"
// Lines go to $XDG_STATE_HOME/kelm/<name>.log, or to standard error when the
// process runs headless. Writing is thread safe; lines never interleave; a
// log that cannot be written never stops the program.
#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kelm::log {

enum Level {
  kError = 1,
  kWarning = 2,
  kNotice = 3,
  kInfo = 4,
  kDebug = 5,
  kDetail = 6,
  kTrace = 7
};

class Sink;

class Log {
 public:
  // Opens (or shares) the log of this name; lines above maxLevel are dropped.
  static std::shared_ptr<Log> open(std::string_view name, int maxLevel = kInfo);

  void write(int level, const char* format, ...);
  void vwrite(int level, const char* format, std::va_list args);

  int maxLevel() const { return maxLevel_; }
  void setMaxLevel(int level) { maxLevel_ = level; }
  const std::string& name() const { return name_; }
  const std::string& path() const;  // empty when writing to standard error

  Log(std::string name, int maxLevel, std::shared_ptr<Sink> sink);

 private:
  std::string name_;
  int maxLevel_;
  std::shared_ptr<Sink> sink_;
};

// Send every log to standard error instead of files (server mode without a
// display). Call before opening logs.
void setHeadless(bool headless);

// The text a log uses for an error code: HRESULTs, Win32-style codes, errno.
std::string errorText(long code);

// Formats a line the way Log::write does, without the time stamp (tests and
// other sinks use it).
std::string formatLine(const char* format, std::va_list args, int savedErrno);

}  // namespace kelm::log
