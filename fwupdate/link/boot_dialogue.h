#pragma once
// The boot loader's side of the conversation: English prompts read as text
// and single-letter answers. The text received during one stage of the
// procedure is kept, so a prompt that arrived together with earlier output
// is still found.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "fwupdate/link/byte_link.h"

namespace kelm::fwupdate {

class BootDialogue {
 public:
  explicit BootDialogue(ByteLink& link) : link_(link) {}

  // Reads (up to 80 bytes at a time) until the text received so far
  // contains `prompt`. `onBytes`, when given, hears the size of every read.
  // kSuccess, or the read's failure (kNoAnswer when the controller is
  // silent for a whole read time-out).
  int waitForText(std::string_view prompt, const std::function<void(std::size_t)>& onBytes = {});
  // Writes one answer letter ('b', 'y', 'k' or 'n').
  int answer(char letter);

  void clear() { received_.clear(); }
  void reset(std::string text) { received_ = std::move(text); }
  const std::string& received() const { return received_; }

 private:
  ByteLink& link_;
  std::string received_;
};

// The format report shown to the user, built from what the boot loader
// printed: the part from "Hard format completed!" to "bad pages", in Russian.
std::string formatReport(std::string_view received);

}  // namespace kelm::fwupdate
