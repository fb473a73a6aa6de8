#pragma once
// The boot loader simulator as an in-process serial device: a port mapped
// to "sim:bootloader?folder=DIR&..." reaches it without hardware or a pty.
//
// Options (joined with '&'): folder=DIR (the controller's files, default
// the current folder), boot (start in the boot loader), nak-block=N,
// can-block=N, silent, wrong-prompt, bad-pages=N, restart-ms=MS.
//
// In process no one sets the jumper and presses Reset, so the controller
// does it itself: the first opening after the program read a file over the
// service channel (the updater reads the address file first) finds the boot
// loader; every other opening finds the running controller. All openings of
// one name share the controller.
#include <string>
#include <string_view>
#include <vector>

#include "sim/bootloader/bootloader_sim.h"

namespace kelm::sim::bootloader {

inline constexpr const char* kSimulatorKind = "bootloader";

// Reads the options text; false with the reason in `error`.
bool parseBootOptions(std::string_view text, BootOptions& out, std::string& error);

// Registers the kind "bootloader"; a second call changes nothing.
void registerBootloaderSimulator();

// What the controller opened as "sim:bootloader?<options>" received on its
// last pass through the boot loader (boot loader, boot loader, kernel).
std::vector<BootloaderSim::Bytes> receivedImages(std::string_view options);

}  // namespace kelm::sim::bootloader
