/*
 * Wraps the generated scanner. One instance, bound to state_, lives as long as the object, while
 * open and finish lay a buffer over each file's bytes and let it go again. Because the instance
 * outlives every buffer, what its actions keep in ScannerState carries from one file to the next.
 */
#include "cfgstudio/description/scanner.h"

#include <new>

// The generated scanner's entry points (prefix kelm_description_).
using yyscan_t = void*;
struct yy_buffer_state;
int kelm_description_lex_init_extra(kelm::cfgstudio::description::ScannerState* extra,
                                    yyscan_t* scanner);
int kelm_description_lex_destroy(yyscan_t scanner);
int kelm_description_lex(yyscan_t scanner);
yy_buffer_state* kelm_description__scan_bytes(const char* bytes, int length, yyscan_t scanner);
void kelm_description__delete_buffer(yy_buffer_state* buffer, yyscan_t scanner);

namespace kelm::cfgstudio::description {

DescriptionScanner::DescriptionScanner(MessageSink messages) {
  state_.messages = std::move(messages);
  // Throwing here means no object ever holds a null scanner_.
  if (kelm_description_lex_init_extra(&state_, &scanner_) != 0) throw std::bad_alloc();
}

DescriptionScanner::~DescriptionScanner() {
  // finish deletes the buffer through the scanner handle, so it has to run before the handle is
  // destroyed.
  finish(false);
  kelm_description_lex_destroy(scanner_);
}

void DescriptionScanner::open(std::string_view bytes) {
  finish(false);
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX - 2)) throw std::bad_alloc();
  buffer_ = kelm_description__scan_bytes(bytes.data(), static_cast<int>(bytes.size()), scanner_);
  state_.line = 1;
  ended_ = false;
}

int DescriptionScanner::next() {
  // Once 0 has been returned, the generated lexer is not called again until open.
  if (ended_) return 0;
  const int token = kelm_description_lex(scanner_);
  if (token == 0) ended_ = true;
  return token;
}

void DescriptionScanner::finish(bool drain) {
  if (drain) {
    // Draining lets the scanner's actions run over the rest of the file, so what they keep in
    // ScannerState matches a full read.
    while (next() != 0) {
    }
  }
  if (buffer_ != nullptr) {
    kelm_description__delete_buffer(static_cast<yy_buffer_state*>(buffer_), scanner_);
    buffer_ = nullptr;
  }
  ended_ = true;
}

}  // namespace kelm::cfgstudio::description
