/*
 * Moves the controller's files between disk and memory. It reads a whole file as raw bytes, turns
 * a ReadResult into the user's message, and saves by writing each file through a temporary and
 * renaming it. Saving writes the configuration file first and then the check file, computing the
 * check bytes from the very bytes that were written.
 */
#include "cfgstudio/model/config_store.h"

#include <fstream>

#include "platform/text/read_all.h"

namespace kelm::cfgstudio::model {

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  // Binary mode keeps the bytes unchanged, so the signature search and the offsets stay exact.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes = kelm::text::readAll(in);
  // bad() tells a real read error apart from simply reaching the end.
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::string describeReadError(const ReadResult& result) {
  if (result.error == ReadError::NoSignature) return std::string(store_texts::kNoSignature);
  std::string text(store_texts::kTruncated);
  // The Truncated text holds one "%zu", which is replaced with the decimal offset.
  text.replace(text.find("%zu"), 3, std::to_string(result.errorOffset));
  return text;
}

bool replaceFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temporary = path;
  // The temporary sits next to the target, as "<name>.new", so the rename stays within one folder.
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  std::error_code error;
  // A failed rename leaves the old file as it was; the temporary is then removed.
  std::filesystem::rename(temporary, path, error);
  if (!error) return true;
  std::filesystem::remove(temporary, error);
  return false;
}

bool saveConfiguration(const ConfigFile& file, const std::filesystem::path& prg) {
  const std::string bytes = writeConfigFile(file);
  // The check file is attempted only after the configuration file was replaced. If the check file
  // then fails, the configuration file has already changed.
  return replaceFile(prg, bytes) && replaceFile(prg.parent_path() / kChkName, checkFileFor(bytes));
}

}  // namespace kelm::cfgstudio::model
