#pragma once
// The module description scanner: one instance serves every file of a
// loading run, so the start state, section kind and reference context carry
// over from one file to the next; the line number starts at 1 in each file.
#include <cstdint>
#include <string>
#include <string_view>

#include "cfgstudio/description/scanner_state.h"

namespace kelm::cfgstudio::description {

class DescriptionScanner {
 public:
  explicit DescriptionScanner(MessageSink messages = {});
  ~DescriptionScanner();
  DescriptionScanner(const DescriptionScanner&) = delete;
  DescriptionScanner& operator=(const DescriptionScanner&) = delete;

  // Makes `bytes` (a whole file, lines ending in a single line feed) the
  // input. Throws std::bad_alloc when no buffer can be had for it.
  void open(std::string_view bytes);
  // The next token code; 0 at the end of the input.
  int next();
  // Scans what is left of the input and discards the tokens (after a failed
  // parse), then lets go of the input.
  void finish(bool drain);

  int line() const { return state_.line; }
  std::int32_t intValue() const { return state_.intValue; }
  const std::string& stringValue() const { return state_.stringValue; }
  const std::string& lexeme() const { return state_.lexeme; }
  int sectionKind() const { return state_.sectionKind; }

 private:
  void* scanner_ = nullptr;
  void* buffer_ = nullptr;
  bool ended_ = true;
  ScannerState state_;
};

}  // namespace kelm::cfgstudio::description
