/*
 * Loads module description files into a ModuleCatalogue. readDescriptionFolder finds the IOModules
 * folder under a target folder without regard to case, reads each regular file and sorts them by
 * name. loadDescriptions passes each file, with CRLF pairs folded to LF, through one scanner and
 * one parser that append to the catalogue. The first file that fails or aborts ends the load, and
 * what earlier files added stays in the catalogue.
 */
#include "cfgstudio/description/catalogue_loader.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <new>
#include <system_error>

#include "cfgstudio/description/messages.h"
#include "cfgstudio/description/parser.h"
#include "cfgstudio/description/scanner.h"
#include "platform/text/read_all.h"

namespace kelm::cfgstudio::description {
namespace {

// The files were written on Windows and read there in text mode, where a
// line ends in one line feed.
std::string textModeLines(std::string_view bytes) {
  // Drops a CR only when an LF follows it, so a lone CR stays. For example "a\r\nb\r" becomes
  // "a\nb\r".
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    out.push_back(bytes[i]);
  }
  return out;
}

std::string formatFileError(const std::string& name, int line) {
  std::string text(messages::kFileError);
  text.replace(text.find("%s"), 2, name);
  text.replace(text.find("%d"), 2, std::to_string(line));
  return text;
}

// Folds only ASCII A-Z, so Cyrillic and other bytes must match exactly. The four-iterator
// std::equal also makes names of different length unequal.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

// A single scanner and parser serve all files, so parser state such as the catalogue reference
// carries from file to file.
LoadResult loadDescriptions(const std::vector<DescriptionFile>& files, ModuleCatalogue& catalogue,
                            const MessageSink& messages) {
  DescriptionScanner scanner(messages);
  DescriptionParser parser(scanner, catalogue, messages);
  for (const DescriptionFile& file : files) {
    try {
      // A bad_alloc while the scanner takes the text is reported with the file name and ends the
      // whole load as Failed.
      scanner.open(textModeLines(file.bytes));
    } catch (const std::bad_alloc&) {
      std::string text(messages::kScannerFailed);
      text.replace(text.find("%s"), 2, file.name);
      if (messages) messages(text);
      return LoadResult::Failed;
    }
    const FileOutcome outcome = parser.parseFile();
    if (outcome == FileOutcome::Aborted) {
      // An aborted file gets no file-and-line message; only a Failed outcome reports where it
      // stopped.
      scanner.finish(false);
      return LoadResult::Aborted;
    }
    if (outcome == FileOutcome::Failed) {
      // scanner.line() is taken before finish, while it still names the line where parsing
      // stopped.
      if (messages) messages(formatFileError(file.name, scanner.line()));
      scanner.finish(true);
      return LoadResult::Failed;
    }
    scanner.finish(false);
  }
  return LoadResult::Loaded;
}

std::filesystem::path childIgnoringCase(const std::filesystem::path& folder,
                                        std::string_view name) {
  // The error_code overloads keep a missing or unreadable folder from throwing. exists then
  // reports false, and the iterator yields no entries.
  std::error_code error;
  const std::filesystem::path exact = folder / name;
  if (std::filesystem::exists(exact, error)) return exact;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (equalIgnoringCase(entry.path().filename().string(), name)) return entry.path();
  }
  // When no entry matches, the exact path is returned even if it does not exist. The caller then
  // simply finds no files in it.
  return exact;
}

std::vector<DescriptionFile> readDescriptionFolder(const std::filesystem::path& targetFolder) {
  std::vector<DescriptionFile> files;
  const std::filesystem::path folder = childIgnoringCase(targetFolder, "IOModules");
  std::error_code error;
  // A missing IOModules folder gives an empty list, and loadDescriptions then returns Loaded with
  // nothing added.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!entry.is_regular_file(error)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    if (!in) continue;
    DescriptionFile file;
    file.name = entry.path().filename().string();
    file.bytes = kelm::text::readAll(in);
    files.push_back(std::move(file));
  }
  // Directory order depends on the file system. Sorting by byte-wise name fixes it, and since
  // lookups return the first entry, the sort decides which of two same-id entries wins.
  std::sort(files.begin(), files.end(),
            [](const DescriptionFile& a, const DescriptionFile& b) { return a.name < b.name; });
  return files;
}

LoadResult loadCatalogue(const std::filesystem::path& targetFolder, ModuleCatalogue& catalogue,
                         const MessageSink& messages) {
  return loadDescriptions(readDescriptionFolder(targetFolder), catalogue, messages);
}

}  // namespace kelm::cfgstudio::description
