// How long the mbopc file formats take for a large configuration: 32 ports
// of 32 devices with 100 variables each. First the formats alone, as XML
// (the export form: one modbus_device element per device) and as ".mbc"
// records, written to memory and read back; then the whole configuration
// tree saved and loaded through the registry, a ".mbc" file and XML.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mbopc/modbus/com_ports.h"
#include "mbopc/model/tests/stored_tree.h"
#include "mbopc/store/mbc_configuration.h"
#include "mbopc/store/mbc_records.h"
#include "mbopc/store/registry_configuration.h"
#include "mbopc/store/xml_configuration.h"
#include "mbopc/xml/document.h"
#include "platform/registry/registry.h"

using namespace kelm::mbopc;

namespace {

// 32 ports x 32 devices x 100 variables gives 1024 devices and 102,400 variables.
constexpr int ports = 32;
constexpr int devices_per_port = 32;
constexpr int variables_per_device = 100;

// Builds a flat document: all 1024 modbus_device elements at top level with no port element, each
// holding 100 variable elements of ten attributes.
xml_document xml_configuration() {
  xml_document document;
  // UTF-8, as the descriptions are Cyrillic text.
  document.encoding = xml_encoding::utf8;
  for (int p = 0; p < ports; ++p) {
    for (int d = 0; d < devices_per_port; ++d) {
      // Names dev1..dev32 repeat on every port, since nothing in the element records its port.
      xml_element device{"modbus_device",
                         "",
                         {{"name", "dev" + std::to_string(d + 1)},
                          {"description", "Счётчик импульсов"},
                          {"iodelay", "20"}},
                         {}};
      for (int v = 0; v < variables_per_device; ++v) {
        device.children.push_back({"variable",
                                   "",
                                   {{"name", "var" + std::to_string(v + 1)},
                                    {"description", "значение канала"},
                                    {"type", "short"},
                                    {"signed", "true"},
                                    {"byteorder", "motorola"},
                                    {"read_function", "read-holding-registers"},
                                    {"read_offset", std::to_string(v)},
                                    {"write_function", "write-regs"},
                                    {"write_offset", std::to_string(v)},
                                    {"length", "0"}},
                                   {}});
      }
      // Moved so the 100 children are not copied again.
      document.elements.push_back(std::move(device));
    }
  }
  return document;
}

// Unlike the XML form, the records nest: ports hold devices and devices hold variables.
std::vector<mbc_record> mbc_configuration() {
  std::vector<mbc_record> root;
  for (int p = 0; p < ports; ++p) {
    // Each kind lookup is dereferenced, so these three kind names must be found.
    mbc_record port = mbc_record::of_kind(*find_mbc_kind("serPort"));
    // Ports are named COM1 to COM32.
    port.name = "COM" + std::to_string(p + 1);
    port.fields = {1000, 0, 9600, 8, 0, 0};
    for (int d = 0; d < devices_per_port; ++d) {
      mbc_record device = mbc_record::of_kind(*find_mbc_kind("modbusDevice"));
      device.name = "dev" + std::to_string(d + 1);
      device.description = "Счётчик импульсов";
      // The third field runs 1..32 within each port.
      device.fields = {20, 3, d + 1, 0, 0, 16, 1};
      for (int v = 0; v < variables_per_device; ++v) {
        mbc_record variable = mbc_record::of_kind(*find_mbc_kind("modbusVariable"));
        variable.name = "var" + std::to_string(v + 1);
        variable.description = "значение канала";
        // The fifth and seventh fields both take the variable's index, 0..99.
        variable.fields = {2, 1, 1, 3, v, 16, v, 0, 2, -1, 0, 1};
        device.children.push_back(std::move(variable));
      }
      port.children.push_back(std::move(device));
    }
    root.push_back(std::move(port));
  }
  return root;
}

// Bytes per iteration times iterations gives the throughput; the counters add the file size and
// the variable total, 102,400.
void report(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
  state.counters["file_bytes"] = static_cast<double>(bytes);
  state.counters["variables"] = ports * devices_per_port * variables_per_device;
}

// `size` keeps the last iteration's output length; the document never changes, so every iteration
// writes the same bytes.
void BM_XmlWrite(benchmark::State& state) {
  const xml_document document = xml_configuration();
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string bytes = write_xml_document(document);
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  report(state, size);
}

void BM_XmlRead(benchmark::State& state) {
  // The input is made once, by writing the same generated document.
  const std::string bytes = write_xml_document(xml_configuration());
  for (auto _ : state) {
    xml_document document;
    if (read_xml_document(bytes, document)) state.SkipWithError("the XML did not read");
    benchmark::DoNotOptimize(document.elements.data());
  }
  report(state, bytes.size());
}

void BM_MbcWrite(benchmark::State& state) {
  const std::vector<mbc_record> records = mbc_configuration();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string bytes;
    if (!write_mbc(records, bytes)) state.SkipWithError("the records did not write");
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  report(state, size);
}

void BM_MbcRead(benchmark::State& state) {
  std::string bytes;
  // Written once outside the loop; each iteration then reads it into fresh records.
  write_mbc(mbc_configuration(), bytes);
  for (auto _ : state) {
    std::vector<mbc_record> records;
    if (read_mbc(bytes, records)) state.SkipWithError("the file did not read");
    benchmark::DoNotOptimize(records.data());
  }
  report(state, bytes.size());
}

// The tree benchmarks: a table with every COM port, and the tree.
struct tree_fixture {
  // `coms` is filled before the body runs, and `context` then points at it, so the fixture keeps a
  // pointer into itself and is only used in place through tree().
  tree_fixture() : coms(all_ports()) {
    context.com_table = &coms;
    // The storage is a local scratch form; after load_children only `root` keeps the loaded tree.
    memory_storage stored;
    for (int p = 0; p < ports; ++p) {
      memory_storage& port =
          test::stored_node(stored, "serPort", ("COM" + std::to_string(p + 1)).c_str());
      for (int d = 0; d < devices_per_port; ++d) {
        memory_storage& device =
            test::stored_node(port, "modbusDevice", ("dev" + std::to_string(d + 1)).c_str());
        device.write_text("description", "Счётчик импульсов");
        device.write_number("address", d + 1);
        for (int v = 0; v < variables_per_device; ++v) {
          test::stored_variable(device, ("var" + std::to_string(v + 1)).c_str(), 2, 3, v, 16)
              .write_text("description", "значение канала");
        }
      }
    }
    // Loading all 32 ports takes their entries in `coms`.
    load_children(root, stored, context);
  }
  // Every port number from 1 to com_table_size.
  static std::set<int> all_ports() {
    std::set<int> all;
    for (int n = 1; n <= com_table_size; ++n) all.insert(n);
    return all;
  }
  // A second table for loading while `root` holds the ports.
  com_port_table coms;
  // The loading benchmarks copy `context` and point its com_table here.
  com_port_table load_coms{all_ports()};
  load_context context;
  config_node root;
};

// A function-local static, so the tree is built on first use and shared by every tree benchmark.
tree_fixture& tree() {
  static tree_fixture fixture;
  return fixture;
}

std::string scratch_folder() {
  // mkdtemp rewrites the XXXXXX of `pattern` in place, hence data(); if it fails the folder is
  // "/tmp". The lambda runs once, so every caller gets the same folder.
  static const std::string folder = [] {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/mbopc-bench-XXXXXX";
    return std::string(mkdtemp(pattern.data()) ? pattern.c_str() : "/tmp");
  }();
  return folder;
}

void report_tree(benchmark::State& state, std::size_t bytes) {
  report(state, bytes);
}

void BM_TreeRegistrySave(benchmark::State& state) {
  registry_configuration store;
  for (auto _ : state) {
    // Each iteration saves the whole tree into the same store again.
    if (!store.save(tree().root)) state.SkipWithError("the registry was not written");
  }
  report_tree(state, 0);
}

void BM_TreeRegistryLoad(benchmark::State& state) {
  registry_configuration store;
  // Saved once before the loop; each iteration loads into a fresh node with the second port table.
  store.save(tree().root);
  load_context context = tree().context;
  context.com_table = &tree().load_coms;
  for (auto _ : state) {
    config_node loaded;
    if (!store.load(loaded, context)) state.SkipWithError("the registry did not read");
  }
  report_tree(state, 0);
}

void BM_TreeMbcSave(benchmark::State& state) {
  const std::string path = scratch_folder() + "/bench.mbc";
  for (auto _ : state) {
    // Every iteration overwrites the same file; its size is read after the loop.
    if (!save_configuration_file(tree().root, path).ok) state.SkipWithError("not saved");
  }
  report_tree(state, std::filesystem::file_size(path));
}

void BM_TreeMbcLoad(benchmark::State& state) {
  const std::string path = scratch_folder() + "/bench.mbc";
  // The file is written once before the loop, then loaded each iteration into a fresh node.
  save_configuration_file(tree().root, path);
  load_context context = tree().context;
  context.com_table = &tree().load_coms;
  for (auto _ : state) {
    config_node loaded;
    if (!load_configuration_file(loaded, path, context).ok) state.SkipWithError("not loaded");
  }
  report_tree(state, std::filesystem::file_size(path));
}

void BM_TreeXmlExport(benchmark::State& state) {
  const std::string path = scratch_folder() + "/bench.xml";
  for (auto _ : state) {
    if (!export_configuration_xml(tree().root, path).ok) state.SkipWithError("not exported");
  }
  report_tree(state, std::filesystem::file_size(path));
}

// An import puts its devices on one port (at most 256 addresses), so the
// export is read back as one document per port of 32 devices.
void BM_TreeXmlImport(benchmark::State& state) {
  // The text of the export, split below into one document per port.
  const std::string bytes = configuration_xml(tree().root);
  // The first line with its newline; if no newline were found, npos + 1 wraps to 0 and the
  // declaration is empty.
  const std::string declaration = bytes.substr(0, bytes.find('\n') + 1);
  std::vector<std::string> per_port;
  // The first slice starts right after the declaration.
  std::size_t at = declaration.size();
  for (int p = 0; p < ports; ++p) {
    std::size_t end = at;
    // From the start of a port's first device, the first match is the newline before its second
    // device, so the 32nd match is the newline before the next port's first device.
    for (int d = 0; d < devices_per_port && end != std::string::npos; ++d) {
      end = bytes.find("\n<modbus_device", end + 1);
    }
    // Past the newline, so the slice ends before the next port's '<'; the last port has no such
    // match and runs to the end of the text.
    end = end == std::string::npos ? bytes.size() : end + 1;
    // Each slice gets the declaration so it reads as a document of its own.
    per_port.push_back(declaration + bytes.substr(at, end - at));
    at = end;
  }
  load_context context = tree().context;
  context.com_table = &tree().load_coms;
  for (auto _ : state) {
    // One iteration imports all 32 documents, each into a fresh node under the port COM1..COM32.
    for (int p = 0; p < ports; ++p) {
      config_node loaded;
      const std::string port = "COM" + std::to_string(p + 1);
      if (!load_configuration_xml(loaded, per_port[static_cast<std::size_t>(p)], context, port)
               .ok) {
        state.SkipWithError("not imported");
      }
    }
  }
  // All slices together cover the whole export, so its size is what one iteration reads.
  report_tree(state, bytes.size());
}

}  // namespace

BENCHMARK(BM_XmlWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MbcWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MbcRead)->Unit(benchmark::kMillisecond);

// Each registry benchmark is run exactly once.
BENCHMARK(BM_TreeRegistrySave)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TreeRegistryLoad)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TreeMbcSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeMbcLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeXmlExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeXmlImport)->Unit(benchmark::kMillisecond);

// The registry benchmarks write into a scratch hive, never the user's.
int main(int argc, char** argv) {
  // setenv only when the variable is unset, so a registry folder given by the caller is kept.
  if (!std::getenv("KELM_REGISTRY_DIR")) setenv("KELM_REGISTRY_DIR", scratch_folder().c_str(), 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Runs after every benchmark has finished with the scratch files.
  std::filesystem::remove_all(scratch_folder());
  return 0;
}
