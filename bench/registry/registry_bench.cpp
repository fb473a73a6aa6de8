// How long the servers' registry work takes: the rs485opc configuration
// (32 lines of 128 slots plus the line values) saved and loaded, and a
// 10,000-node mbopc configuration tree deleted and written anew, then
// loaded. Runs in a throw-away registry folder unless KELM_REGISTRY_DIR is
// set.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/registry/registry.h"

using namespace kelm::registry;

namespace {

constexpr int kLines = 32;
constexpr int kSlots = 128;
constexpr const char* kRs485Root = "Software\\Kelm\\rs485opc";
constexpr const char* kTreeRoot = "SOFTWARE\\KELM\\DAV-OzeDiz";

// These 13 per-line names account for the 13 in the value count of BM_Rs485SaveInOneBatch.
const char* const kLineValues[] = {"Used",       "Speed",    "Parity",    "Period",  "Restarts",
                                   "StopBits",   "DataBits", "WaitTime",  "Auto485", "Listen",
                                   "TransmCtrl", "IsRadio",  "AddTimeout"};

// The seed goes into every line value and every DevType, so each iteration writes changed data;
// Show_All_Ports gets only its lowest bit.
void saveRs485(std::uint32_t seed) {
  RegKey root;
  root.open(Hive::CurrentUser, kRs485Root, Access::Full, OpenMode::Create);
  RegKey global;
  global.open(root, "global", Access::Full, OpenMode::Create);
  global.writeDword("Show_All_Ports", seed & 1);
  for (int line = 0; line < kLines; ++line) {
    RegKey key;
    key.open(root, "Line" + std::to_string(line), Access::Full, OpenMode::Create);
    for (const char* name : kLineValues) key.writeDword(name, seed);
    for (int slot = 0; slot < kSlots; ++slot) {
      const std::string n = std::to_string(slot);
      key.writeDword("DevType" + n, seed);
      key.writeDword("AdrType" + n, 0);
      key.writeDword("Adr" + n, static_cast<std::uint32_t>(slot));
    }
  }
}

// A missing slot value adds 0xFFFFFFFF to the sum, while a missing line value adds 0.
std::uint64_t loadRs485() {
  std::uint64_t sum = 0;
  RegKey root;
  root.open(Hive::CurrentUser, kRs485Root, Access::Read);
  for (int line = 0; line < kLines; ++line) {
    RegKey key;
    key.open(root, "Line" + std::to_string(line), Access::Read);
    for (const char* name : kLineValues) sum += key.readDword(name).value_or(0);
    for (int slot = 0; slot < kSlots; ++slot) {
      const std::string n = std::to_string(slot);
      sum += key.readDword("DevType" + n).value_or(0xFFFFFFFF);
      sum += key.readDword("AdrType" + n).value_or(0xFFFFFFFF);
      sum += key.readDword("Adr" + n).value_or(0xFFFFFFFF);
    }
  }
  return sum;
}

void BM_Rs485SaveInOneBatch(benchmark::State& state) {
  std::uint32_t seed = 0;
  for (auto _ : state) {
    // The Batch is opened before the writes and committed after them, once per iteration.
    Batch batch(Hive::CurrentUser);
    saveRs485(++seed);
    batch.commit();
  }
  // Values per save are 32 x (13 + 3 x 128) + 1 = 12,705, the last one being Show_All_Ports.
  state.counters["values"] = kLines * (13 + 3 * kSlots) + 1;
}
BENCHMARK(BM_Rs485SaveInOneBatch)->Unit(benchmark::kMillisecond);

void BM_Rs485SaveValueByValue(benchmark::State& state) {
  std::uint32_t seed = 0;
  // Without a Batch each value is written on its own; Iterations(3) limits the runs to three.
  for (auto _ : state) saveRs485(++seed);
}
BENCHMARK(BM_Rs485SaveValueByValue)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Rs485Load(benchmark::State& state) {
  {
    // The data is written once, outside the timed loop, so that every load finds all the values.
    Batch batch(Hive::CurrentUser);
    saveRs485(1);
    batch.commit();
  }
  for (auto _ : state) benchmark::DoNotOptimize(loadRs485());
}
BENCHMARK(BM_Rs485Load)->Unit(benchmark::kMillisecond);

// The mbopc tree: 10 ports of 10 devices of 99 variables, 10,110 nodes
// with the root, each node a key with its common and kind values.
void writeNode(RegKey& key, const std::string& type, int index, int children) {
  // Each node gets 4 strings and 10 dwords; chCnt is the one that loadNode follows to find
  // children.
  key.writeString("type", type);
  key.writeString("name", type + std::to_string(index));
  key.writeDword("lastCh", static_cast<std::uint32_t>(children));
  key.writeDword("lastGr", 0);
  key.writeDword("ro", 0);
  key.writeString("description", "описание узла");
  key.writeString("objId", "00000000-0000-0000-0000-000000000000");
  for (int i = 0; i < 6; ++i)
    key.writeDword("kind" + std::to_string(i), static_cast<std::uint32_t>(i));
  key.writeDword("chCnt", static_cast<std::uint32_t>(children));
}

int saveTree() {
  RegKey root;
  root.open(Hive::CurrentUser, kTreeRoot, Access::Full, OpenMode::Create);
  // The old tree is deleted first, so each run writes into an empty configuration key.
  root.deleteTree("configuration");
  RegKey config;
  config.open(root, "configuration", Access::Full, OpenMode::Create);
  writeNode(config, "object", 0, 10);
  int nodes = 1;
  for (int p = 0; p < 10; ++p) {
    RegKey port;
    port.open(config, std::to_string(p), Access::Full, OpenMode::Create);
    writeNode(port, "port", p, 10);
    ++nodes;
    for (int d = 0; d < 10; ++d) {
      RegKey device;
      device.open(port, std::to_string(d), Access::Full, OpenMode::Create);
      writeNode(device, "device", d, 99);
      ++nodes;
      for (int v = 0; v < 99; ++v) {
        RegKey variable;
        variable.open(device, std::to_string(v), Access::Full, OpenMode::Create);
        writeNode(variable, "variable", v, 0);
        ++nodes;
      }
    }
  }
  // The count is 1 + 10 + 100 + 10 x 10 x 99 = 10,011 nodes.
  return nodes;
}

// Children are the keys "0" to chCnt - 1; one that fails to open is skipped and not counted. The
// recursion is four levels deep.
int loadNode(const RegKey& key) {
  int nodes = 1;
  benchmark::DoNotOptimize(key.readString("type"));
  benchmark::DoNotOptimize(key.readString("name"));
  benchmark::DoNotOptimize(key.readString("description"));
  benchmark::DoNotOptimize(key.readString("objId"));
  for (const char* name :
       {"lastCh", "lastGr", "ro", "kind0", "kind1", "kind2", "kind3", "kind4", "kind5"}) {
    benchmark::DoNotOptimize(key.readDword(name));
  }
  // A node without chCnt reads as 0 and is treated as a leaf.
  const std::uint32_t children = key.readDword("chCnt").value_or(0);
  for (std::uint32_t i = 0; i < children; ++i) {
    RegKey child;
    if (child.open(key, std::to_string(i), Access::Read) == Status::Success)
      nodes += loadNode(child);
  }
  return nodes;
}

void BM_TreeDeleteAndSaveInOneBatch(benchmark::State& state) {
  int nodes = 0;
  for (auto _ : state) {
    Batch batch(Hive::CurrentUser);
    // The timed work includes deleting the previous tree as well as writing the new one.
    nodes = saveTree();
    batch.commit();
  }
  state.counters["nodes"] = nodes;
}
BENCHMARK(BM_TreeDeleteAndSaveInOneBatch)->Unit(benchmark::kMillisecond);

void BM_TreeLoad(benchmark::State& state) {
  {
    Batch batch(Hive::CurrentUser);
    saveTree();
    batch.commit();
  }
  int nodes = 0;
  for (auto _ : state) {
    RegKey config;
    config.open(Hive::CurrentUser, std::string(kTreeRoot) + "\\configuration", Access::Read);
    nodes = loadNode(config);
  }
  state.counters["nodes"] = nodes;
}
BENCHMARK(BM_TreeLoad)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::string scratch;
  // Only when KELM_REGISTRY_DIR is unset or empty is a temporary folder made and exported; a
  // folder that was already given is left in place afterwards.
  if (const char* dir = std::getenv("KELM_REGISTRY_DIR"); !dir || !*dir) {
    char pattern[] = "/tmp/kelm-registry-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    scratch = pattern;
    setenv("KELM_REGISTRY_DIR", pattern, 1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Hives are closed before the scratch folder is removed.
  closeAllHives();
  if (!scratch.empty()) {
    std::system(("rm -rf '" + scratch + "'").c_str());
  }
  return 0;
}
