// Loading a target's catalogue of 200 module description files, and reading
// and writing back a "DEFAULT.PRG" of 64 modules.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cfgstudio/description/catalogue_loader.h"
#include "cfgstudio/model/config_file.h"
#include "cfgstudio/testdata/prg_builder.h"

namespace {

using namespace kelm::cfgstudio;

// One file: a module with channels, parameter references and Russian
// names, and the parameters it refers to (one of them symbolic).
std::string descriptionFile(int n) {
  // The id runs from 1000 to 1199 over the 200 files, so every module section name M<id> is
  // distinct.
  const std::string id = std::to_string(1000 + n);
  // Every line ends in CR LF, and the ;rus_name line carries single-byte non-ASCII text followed
  // by the id.
  std::string f = "; module " + id + "\r\n[Module.M" + id + "]\r\nId=" + id + "\r\nName=M" + id +
                  "\r\n;rus_name=\xCC\xEE\xE4\xF3\xEB\xFC " + id + "\r\nClass=IO, Analog\r\n";
  // Eight channel entries, each one line of comma-separated key=value pairs with a quoted comment
  // of non-ASCII bytes.
  for (int c = 0; c < 8; ++c) {
    const std::string k = std::to_string(c);
    f += "Channel" + k + "=Section=AI,Name=In" + k + ",Comment='\xE2\xF5\xEE\xE4 " + k +
         "',Offset=" + k + ",Adr=%IW" + k + ",Offset=" + k + "\r\n";
  }
  for (int p = 0; p < 6; ++p) {
    const std::string k = std::to_string(p);
    // pid = 100000 + n*10 + p, e.g. n = 3, p = 5 gives 100035; as p stays below 10, no two modules
    // share a pid, which is what lets the load check expect 1200 parameters.
    const std::string pid = std::to_string(100000 + n * 10 + p);
    f += "Param" + k + "=Name=P" + k + ",Section=P" + pid + ",Access=RW,Default=" + k + "\r\n";
    f += ";rus_Param" + k + "=\xCF\xE0\xF0\xE0\xEC\xE5\xF2\xF0 " + k + "\r\n";
  }
  // The six sections that the references above point at, placed in the same file as the module.
  for (int p = 0; p < 6; ++p) {
    const std::string pid = std::to_string(100000 + n * 10 + p);
    f += "[Parameter.P" + pid + "]\r\nId=" + pid +
         "\r\nType=INT\r\nMin=0\r\nMax=1000\r\nDefault=1\r\n";
    // Only the first parameter of each module is symbolic, with the two symbols Off = 0 and On =
    // 1.
    if (p == 0) {
      f += "Class=Symbolic\r\nSymbol0=Off\r\nValue0=0\r\n;rus_Symbol0=\xC2\xFB\xEA\xEB\r\n"
           "Symbol1=On\r\nValue1=1\r\n;rus_Symbol1=\xC2\xEA\xEB\r\n";
    }
  }
  return f;
}

void BM_LoadCatalogue200Files(benchmark::State& state) {
  // The files are built once, outside the timed loop, and `bytes` totals their sizes for the
  // throughput figure.
  std::vector<description::DescriptionFile> files;
  std::size_t bytes = 0;
  for (int n = 0; n < 200; ++n) {
    files.push_back({"m" + std::to_string(n) + ".cfg", descriptionFile(n)});
    bytes += files.back().bytes.size();
  }
  for (auto _ : state) {
    // A fresh catalogue each iteration, so modules and parameters never pile up across iterations.
    description::ModuleCatalogue catalogue;
    // 200 modules and 1200 parameters (six per file) must come out; any mismatch stops the
    // benchmark rather than timing a load that failed.
    if (description::loadDescriptions(files, catalogue, {}) != description::LoadResult::Loaded ||
        catalogue.modules.size() != 200 || catalogue.parameters.size() != 1200) {
      state.SkipWithError("the generated files did not load");
      return;
    }
    benchmark::DoNotOptimize(catalogue);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["files"] = 200;
}
BENCHMARK(BM_LoadCatalogue200Files)->Unit(benchmark::kMillisecond);

std::string prg64Modules() {
  testdata::PrgRecord root;
  root.typeId = 100;
  root.parameters = {{2001, 4, testdata::le(100, 4)}, {2002, 8, testdata::textValue("PLC")}};
  for (int m = 0; m < 64; ++m) {
    testdata::PrgRecord module;
    // Type ids 200 to 263, one per module, after the root's 100.
    module.typeId = 200 + static_cast<std::uint32_t>(m);
    module.channels = 8;
    module.parameters.push_back({1009, 0, testdata::le(1, 1)});
    for (int p = 0; p < 10; ++p) {
      module.parameters.push_back({static_cast<std::uint32_t>(3000 + p), 4, testdata::le(7, 4)});
    }
    root.children.push_back(module);
  }
  // The records sit between 4096 'x' bytes and 1024 'y' bytes, so reading also has to get past
  // this padding.
  return testdata::buildPrg(std::string(4096, 'x'), root, std::string(1024, 'y'),
                            testdata::expectedSize(root) + 2);
}

void BM_ReadPrg64Modules(benchmark::State& state) {
  const std::string bytes = prg64Modules();
  for (auto _ : state) {
    model::ReadResult r = model::readConfigFile(bytes);
    // 65 records: the root plus its 64 modules.
    if (!r.file || r.file->records.size() != 65) {
      state.SkipWithError("the generated file did not read");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ReadPrg64Modules)->Unit(benchmark::kMicrosecond);

void BM_WritePrg64ModulesWithCheckFile(benchmark::State& state) {
  const std::string bytes = prg64Modules();
  // Read once outside the loop, so only writing and the check file are timed.
  const model::ConfigFile file = *model::readConfigFile(bytes).file;
  for (auto _ : state) {
    const std::string out = model::writeConfigFile(file);
    benchmark::DoNotOptimize(model::checkFileFor(out));
  }
  // Throughput counts the size of the generated input, not of `out`.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_WritePrg64ModulesWithCheckFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
