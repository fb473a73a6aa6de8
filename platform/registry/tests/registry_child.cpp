// A second process for the registry tests: saves a whole configuration in
// one batch (optionally stopping half way to be killed), or adds to a shared
// counter many times, as a server and a configuration window would at once.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/registry/registry.h"

using namespace kelm::registry;

namespace {

constexpr int kLines = 32;
constexpr int kSlots = 128;

// The mbopc-style save: the configuration key goes, then comes back whole.
int save(std::uint32_t generation, bool stopHalfWay) {
  Batch batch(Hive::CurrentUser);
  if (batch.status() != Status::Success) return 2;
  RegKey root;
  if (root.open(Hive::CurrentUser, "Software\\Kelm\\crash", Access::Full, OpenMode::Create) !=
      Status::Success) {
    return 3;
  }
  if (root.deleteTree("configuration") != Status::Success && generation > 1) return 4;
  for (int line = 0; line < kLines; ++line) {
    RegKey key;
    const std::string path = "configuration\\Line" + std::to_string(line);
    if (key.open(root, path, Access::Full, OpenMode::Create) != Status::Success) return 5;
    key.writeDword("Used", generation);
    for (int slot = 0; slot < kSlots; ++slot) {
      key.writeDword("DevType" + std::to_string(slot), generation);
      key.writeDword("AdrType" + std::to_string(slot), generation);
      key.writeDword("Adr" + std::to_string(slot), generation);
    }
    if (stopHalfWay && line == kLines / 2) {
      std::puts("half");
      std::fflush(stdout);
      for (;;) pause();
    }
  }
  root.writeDword("generation", generation);
  return batch.commit() == Status::Success ? 0 : 6;
}

int count(int times) {
  for (int i = 0; i < times; ++i) {
    Batch batch(Hive::CurrentUser);
    if (batch.status() != Status::Success) return 2;
    RegKey key;
    if (key.open(Hive::CurrentUser, "Software\\Kelm\\counter", Access::Full, OpenMode::Create) !=
        Status::Success) {
      return 3;
    }
    const std::uint32_t n = key.readDword("count").value_or(0);
    if (key.writeDword("count", n + 1) != Status::Success) return 4;
    if (key.writeDword("by" + std::to_string(getpid()), n) != Status::Success) return 5;
    if (batch.commit() != Status::Success) return 6;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "save") == 0) {
    return save(static_cast<std::uint32_t>(std::atoi(argv[2])), false);
  }
  if (argc == 3 && std::strcmp(argv[1], "save-half") == 0) {
    return save(static_cast<std::uint32_t>(std::atoi(argv[2])), true);
  }
  if (argc == 3 && std::strcmp(argv[1], "count") == 0) return count(std::atoi(argv[2]));
  std::fputs("usage: registry_child save|save-half GENERATION | count TIMES\n", stderr);
  return 64;
}
