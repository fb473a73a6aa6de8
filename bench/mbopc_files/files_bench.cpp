// How long the mbopc file formats take for a large configuration: 32 ports
// of 32 devices with 100 variables each, as XML (the export form: one
// modbus_device element per device) and as ".mbc" records, written to
// memory and read back. The node classes are not involved.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "mbopc/store/mbc_records.h"
#include "mbopc/xml/document.h"

using namespace kelm::mbopc;

namespace {

constexpr int ports = 32;
constexpr int devices_per_port = 32;
constexpr int variables_per_device = 100;

xml_document xml_configuration() {
  xml_document document;
  document.encoding = xml_encoding::utf8;
  for (int p = 0; p < ports; ++p) {
    for (int d = 0; d < devices_per_port; ++d) {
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
      document.elements.push_back(std::move(device));
    }
  }
  return document;
}

std::vector<mbc_record> mbc_configuration() {
  std::vector<mbc_record> root;
  for (int p = 0; p < ports; ++p) {
    mbc_record port = mbc_record::of_kind(*find_mbc_kind("serPort"));
    port.name = "COM" + std::to_string(p + 1);
    port.fields = {1000, 0, 9600, 8, 0, 0};
    for (int d = 0; d < devices_per_port; ++d) {
      mbc_record device = mbc_record::of_kind(*find_mbc_kind("modbusDevice"));
      device.name = "dev" + std::to_string(d + 1);
      device.description = "Счётчик импульсов";
      device.fields = {20, 3, d + 1, 0, 0, 16, 1};
      for (int v = 0; v < variables_per_device; ++v) {
        mbc_record variable = mbc_record::of_kind(*find_mbc_kind("modbusVariable"));
        variable.name = "var" + std::to_string(v + 1);
        variable.description = "значение канала";
        variable.fields = {2, 1, 1, 3, v, 16, v, 0, 2, -1, 0, 1};
        device.children.push_back(std::move(variable));
      }
      port.children.push_back(std::move(device));
    }
    root.push_back(std::move(port));
  }
  return root;
}

void report(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
  state.counters["file_bytes"] = static_cast<double>(bytes);
  state.counters["variables"] = ports * devices_per_port * variables_per_device;
}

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
  write_mbc(mbc_configuration(), bytes);
  for (auto _ : state) {
    std::vector<mbc_record> records;
    if (read_mbc(bytes, records)) state.SkipWithError("the file did not read");
    benchmark::DoNotOptimize(records.data());
  }
  report(state, bytes.size());
}

}  // namespace

BENCHMARK(BM_XmlWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MbcWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MbcRead)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
