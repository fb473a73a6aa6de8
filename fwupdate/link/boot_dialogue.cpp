/*
 * Collects the boot loader's output and sends its one-letter answers over a ByteLink, and turns
 * the format output into the report shown to the user.
 */
#include "fwupdate/link/boot_dialogue.h"

#include <array>
#include <cstdint>

#include "fwupdate/link/errors.h"
#include "fwupdate/link/texts.h"

namespace kelm::fwupdate {

namespace {

constexpr std::size_t kReadChunk = 80;
constexpr std::string_view kFormatStart = "Hard format completed!";

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // The next search starts after the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

int BootDialogue::waitForText(std::string_view prompt,
                              const std::function<void(std::size_t)>& onBytes) {
  std::array<std::uint8_t, kReadChunk> chunk{};
  // The whole text since the last clear or reset is searched, so a prompt split across two reads
  // is still found.
  while (received_.find(prompt) == std::string::npos) {
    std::size_t count = 0;
    if (int r = link_.read(chunk, count); r != kSuccess) return r;
    received_.append(reinterpret_cast<const char*>(chunk.data()), count);
    if (onBytes) onBytes(count);
  }
  return kSuccess;
}

int BootDialogue::answer(char letter) {
  const auto byte = static_cast<std::uint8_t>(letter);
  return link_.write(std::span(&byte, 1));
}

std::string formatReport(std::string_view received) {
  std::string report(received);
  // Without the start marker the report begins at the first received byte; without the end marker
  // it runs to the end.
  if (std::size_t start = report.find(kFormatStart); start != std::string::npos) {
    report.erase(0, start);
  }
  const std::string_view badPages = text::kBadPages;
  if (std::size_t end = report.find(badPages); end != std::string::npos) {
    report.erase(end + badPages.size());
  }
  replaceAll(report, text::kFormatDoneEnglish, text::kFormatDoneRussian);
  replaceAll(report, badPages, text::kBadPagesRussian);
  return report;
}

}  // namespace kelm::fwupdate
