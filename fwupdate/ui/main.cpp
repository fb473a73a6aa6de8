// FwUpdate: the six-page firmware update of a KELM controller. Its files
// (plc.ini, system/, data/) lie in the program's folder, or in the folder
// given with --folder.
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "fwupdate/flow/page_texts.h"
#include "fwupdate/link/texts.h"
#include "fwupdate/ui/update_wizard.h"
#include "platform/serial/port_map.h"
#include "platform/serial/registry_port_map.h"
#include "platform/ui/qt/qt_prompt.h"
#ifdef KELM_WITH_BOOT_SIMULATOR
#include "platform/text/read_all.h"
#include "sim/bootloader/bootloader_device.h"
#endif

namespace {

// Printed to stdout for --help and to stderr, with exit code 2, for any other argument; the
// simulator lines exist only in builds with KELM_WITH_BOOT_SIMULATOR.
constexpr const char* kUsage =
    "usage: FwUpdate [--folder DIR]\n"
    "Replaces a KELM controller's boot loader and kernel through its boot loader\n"
    "and restores its files, guided by six pages. DIR (default: the program's own\n"
    "folder) holds plc.ini, system/Floader.bin, system/Ethernet.bin and data/.\n"
#ifdef KELM_WITH_BOOT_SIMULATOR
    "A port mapped to sim:bootloader?folder=CONTROLLER_DIR (kelm-ports, or\n"
    "KELM_SERIAL_PORTS=COM5=sim:bootloader?folder=...) is a simulated controller.\n"
#endif
    ;

std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return kelm::text::readAll(in);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelm;
  std::filesystem::path folder;
  // Only --help and --folder DIR are accepted; a --folder with no value after it counts as unknown
  // and exits with 2 before any window is made.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) {
      folder = argv[++i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  QApplication app(argc, argv);
  ui::installTranslations(app);
  ui::QtPrompt prompt;
  std::error_code ec;
  // With no --folder the folder is the directory of the running executable, read from
  // /proc/self/exe; errors go into ec instead of being thrown, so startup goes on.
  if (folder.empty()) folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  folder = std::filesystem::absolute(folder, ec);
  // Makes the folder the working directory, so relative paths used later resolve against it.
  std::filesystem::current_path(folder, ec);

  const auto ini = readFile(folder / "plc.ini");
  const auto parsed = ini ? fwupdate::parsePlcIni(*ini) : std::nullopt;
  // A plc.ini that is missing or does not parse ends the program with an error box and exit code
  // 1.
  if (!parsed) {
    prompt.message(fwupdate::text::kNoPlcIni, ui::kCaptionError, ui::Icon::Error, ui::Buttons::Ok);
    return 1;
  }
  const auto kernel = readFile(folder / fwupdate::text::kKernelImage);
  // The kernel image is optional here: if it cannot be read, the flow is built without a target
  // version.
  fwupdate::PageFlow flow(*parsed, kernel ? fwupdate::findTargetVersion(*kernel) : std::nullopt);

#ifdef KELM_WITH_BOOT_SIMULATOR
  sim::bootloader::registerBootloaderSimulator();
#endif
  serial::setPortMapStore(std::make_unique<serial::RegistryPortMapStore>());
  std::vector<std::string> ports;
  // Only the names of the present ports reach the flow, in the order the store lists them.
  for (const auto& p : serial::presentPorts(serial::portMapStore())) ports.push_back(p.name);
  flow.setPorts(ports);

  fwupdate::UpdateWizard wizard(std::move(flow), folder, fwupdate::realBackend(folder), prompt);
  prompt.setParent(&wizard);
  // The dialog's result is ignored: the program exits with 0 however the window is closed.
  wizard.exec();
  return 0;
}
