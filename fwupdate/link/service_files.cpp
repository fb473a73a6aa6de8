// The updater's use of the service protocol: the address file read before
// flashing and the data files written after it.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "fwupdate/link/address_file.h"
#include "fwupdate/link/procedures.h"
#include "fwupdate/link/texts.h"
#include "fwupdate/link/watched_link.h"
#include "platform/text/read_all.h"
#include "servicelink/cfg_service_channel.h"
#include "servicelink/serial_access.h"

namespace kelm::fwupdate {

namespace {

namespace fs = std::filesystem;
using servicelink::CfgResult;

constexpr auto kAddressRetryWait = std::chrono::milliseconds(5000);
constexpr const char* kPartialFolder = ".local_addres.part";

// Folds service-protocol errors into the updater's numbers; any error not listed becomes
// kNotAcknowledged.
int fromServiceError(int error) {
  switch (error) {
    case servicelink::kCfgAborted:
      return kCancelled;
    case servicelink::kCfgPortBusy:
    case servicelink::kCfgPortSetup:
      return kPortNotOpened;
    case servicelink::kCfgSerialWrite:
      return kShortWrite;
    case servicelink::kCfgSerialRead:
    case servicelink::kCfgSourceNotOpened:
    case servicelink::kCfgTargetNotCreated:
      return kIoFailed;
    default:
      return kNotAcknowledged;
  }
}

// Service error text followed by its number in brackets, for an Outcome's `where`.
std::string describe(int serviceError) {
  return std::string(servicelink::cfgErrorText(serviceError)) + " (" +
         std::to_string(serviceError) + ")";
}

// Regular files only, sorted by path so they are written in name order; the partial-read folder
// inside the data folder is a directory and is skipped. A listing error stops the loop and leaves
// `ec` set.
std::vector<fs::path> dataFiles(const fs::path& folder, std::error_code& ec) {
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string fileName(const fs::path& path) {
  // u8string gives UTF-8 bytes, copied unchanged into a std::string.
  auto name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

Outcome writeOneFile(const fs::path& path, const FlashJob& job, FlashContext& context) {
  const std::string name = fileName(path);
  const std::string where = "writing data file " + name;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return {kIoFailed, where + ": the file cannot be read"};
  context.view.showStatus(text::kWritingFile + name);
  // size / 128 + 1 steps, so a 1000-byte file gives a range of 8, and each acknowledgement the
  // watched link reports moves the bar by one.
  context.view.setProgressRange(static_cast<int>(size / 128 + 1));
  context.view.setProgress(0);

  auto link = context.serviceLink(job.portNumber, kFlashReadConstantMs);
  WatchedLink watched(*link);
  int acknowledged = 0;
  watched.onAcknowledged([&] { context.view.setProgress(++acknowledged); });
  servicelink::CfgServiceChannel channel(watched, servicelink::LinkKind::Serial, context.abort);
  if (CfgResult r = channel.Connect()) return {fromServiceError(*r), where + ": " + describe(*r)};
  CfgResult r = channel.PutFile(name, path);
  watched.Close();
  if (r) return {fromServiceError(*r), where + ": " + describe(*r)};
  return {};
}

// True when the file's first word is one parseMacWord accepts; a missing or empty file gives
// false.
bool holdsAddress(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text = kelm::text::readAll(in);
  return parseMacWord(text).has_value();
}

}  // namespace

// The same values bootTimeouts gives the boot port, with the caller's read constant.
ServiceLinkFactory defaultServiceLinkFactory() {
  return [](int portNumber, std::uint32_t readConstantMs) {
    servicelink::SerialTimeouts timeouts{200, 20, readConstantMs, 1, 5000};
    return std::make_unique<servicelink::SerialAccess>(portNumber, timeouts);
  };
}

Outcome writeDataFiles(const FlashJob& job, FlashContext& context) {
  std::error_code ec;
  const auto files = dataFiles(job.folder / text::kDataFolder, ec);
  if (ec) return {kIoFailed, "listing the data folder: " + ec.message()};
  // Stops at the first file that fails; files after it are not written.
  for (const fs::path& path : files) {
    if (Outcome o = writeOneFile(path, job, context); !o.ok()) return o;
  }
  return {};
}

Outcome readAddressOnce(const fs::path& folder, int portNumber, const sysobj::Event* abort,
                        const ServiceLinkFactory& serviceLink) {
  // The read lands in a hidden folder inside the data folder first, so the existing address file
  // is untouched until the new one has been checked.
  const fs::path data = folder / text::kDataFolder;
  const fs::path partial = data / kPartialFolder;
  std::error_code ec;
  fs::create_directories(partial, ec);
  if (ec) return {kIoFailed, "creating " + partial.generic_string() + ": " + ec.message()};

  auto link = serviceLink(portNumber, kAddressReadConstantMs);
  WatchedLink watched(*link);
  servicelink::CfgServiceChannel channel(watched, servicelink::LinkKind::Serial, abort);
  // Stays kSuccess unless connect, the read or the short-body check fails; only the first failure
  // is kept.
  Outcome outcome;
  if (CfgResult r = channel.Connect()) {
    outcome = {fromServiceError(*r), "opening the port: " + describe(*r)};
  } else if (CfgResult g = channel.GetFile(text::kAddressFileName, partial)) {
    // Only an abort keeps its own number here; every other read error becomes kIoFailed.
    outcome = {*g == servicelink::kCfgAborted ? kCancelled : kIoFailed,
               std::string("reading ") + text::kAddressFileName + ": " + describe(*g)};
  } else if (watched.sawShortBody()) {
    outcome = {kIoFailed, std::string("reading ") + text::kAddressFileName +
                              ": the controller ended the read early"};
  }
  // The link is closed before the received file is opened and checked.
  watched.Close();
  if (outcome.ok() && !holdsAddress(partial / text::kAddressFileName)) {
    // A controller without the file answers with an empty one.
    outcome = {kIoFailed, std::string("reading ") + text::kAddressFileName +
                              ": the controller's file holds no MAC address"};
  }
  if (outcome.ok()) {
    // Only a complete read replaces the file the program shipped with.
    fs::rename(partial / text::kAddressFileName, data / text::kAddressFileName, ec);
    if (ec)
      outcome = {kIoFailed, "storing " + std::string(text::kAddressFileName) + ": " + ec.message()};
  }
  // The partial folder is removed whatever the outcome; a failure to remove it does not change the
  // outcome returned.
  fs::remove_all(partial, ec);
  return outcome;
}

bool readAddressFile(const fs::path& folder, int portNumber, sysobj::Clock& clock,
                     const sysobj::Event* abort, const ServiceLinkFactory& serviceLink,
                     Outcome* last) {
  Outcome outcome = readAddressOnce(folder, portNumber, abort, serviceLink);
  // A cancelled first attempt is final; any other failure is tried once more after 5 s, and `last`
  // gets the second attempt's outcome.
  if (!outcome.ok() && outcome.code != kCancelled) {
    clock.sleepFor(kAddressRetryWait);
    outcome = readAddressOnce(folder, portNumber, abort, serviceLink);
  }
  if (last != nullptr) *last = outcome;
  return outcome.ok();
}

}  // namespace kelm::fwupdate
