// Figures for the pure protocol core: how fast frames are built and parsed,
// values decoded and encoded, and a configuration's item space is made.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "opcframe/toolkit/toolkit.h"
#include "rs485opc/bus/frame.h"
#include "rs485opc/bus/line_parser.h"
#include "rs485opc/bus/listen_cache.h"
#include "rs485opc/bus/value_codecs.h"
#include "rs485opc/tags/item_definitions.h"
#include "rs485opc/tags/tag_space.h"

namespace {

using namespace kelm;
using namespace kelm::rs485;

void BuildReadRequest(benchmark::State& state) {
  for (auto _ : state) {
    // A read request with an empty data part.
    auto frame = buildFrame(false, 16, true, "rEAd", {});
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BuildReadRequest);

void NameHash(benchmark::State& state) {
  const char* names[] = {"rEAd", "C.SP.o", "m.s.t.r.", "Prt ", "dEv"};
  std::size_t i = 0;
  // Cycles through the five names, so several hash inputs are measured rather than one repeated
  // string.
  for (auto _ : state) benchmark::DoNotOptimize(nameHash(names[i++ % 5]));
}
BENCHMARK(NameHash);

// Characters per second through the assembler: answers with 4 data bytes
// and some line noise between them.
void AssembleAnswers(benchmark::State& state) {
  const std::vector<std::uint8_t> data = {0x41, 0x20, 0x00, 0x00};
  std::string line;
  // 64 answers at addresses 0 to 63, each followed by the three noise characters "\x01zz".
  for (int i = 0; i < 64; ++i) {
    line += encodeFrameCharacters(*buildFrameBytes(false, i % 256, false, nameHash("rEAd"), data));
    line += "\x01zz";
  }
  ParseContext context;
  FrameAssembler assembler;
  std::int64_t frames = 0;
  for (auto _ : state) {
    // feed returns true when a frame completes, so `frames` counts the frames assembled.
    for (char c : line) frames += assembler.feed(c, context) ? 1 : 0;
  }
  benchmark::DoNotOptimize(frames);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
  // 64 answers per pass over the line.
  state.counters["frames/s"] =
      benchmark::Counter(64, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(AssembleAnswers);

// A listening line with 256 parameter instances heard in turn.
void ListenCacheStore(benchmark::State& state) {
  // 32 addresses a << 3 (0, 8 up to 248) times 8 names give 256 parameter instances.
  std::vector<BusFrame> frames;
  for (int a = 0; a < 32; ++a) {
    for (const char* m : {"rEAd", "SP  ", "Pv  ", "in-t", "dEv ", "bPS ", "Addr", "LuPV"}) {
      BusFrame f;
      f.hash = nameHash(m);
      f.address = static_cast<std::uint16_t>(a << 3);
      f.count = 4;
      frames.push_back(f);
    }
  }
  ListenCache cache;
  std::uint64_t tick = 0;
  for (auto _ : state) {
    // The tick grows on every store, so each one carries a newer time than the last.
    for (const auto& f : frames) cache.store(f, FileTime{++tick});
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames.size()));
}
BENCHMARK(ListenCacheStore);

void SdotEncodeDecode(benchmark::State& state) {
  float v = 0.37f;
  for (auto _ : state) {
    const auto bytes = encodeSdot(v);
    benchmark::DoNotOptimize(decodeSdot(*bytes));
    // Multiplying by 1.7 until the value passes 100,000 and then restarting at 0.37 runs the codec
    // over many magnitudes.
    v = v < 100000.0f ? v * 1.7f : 0.37f;
  }
}
BENCHMARK(SdotEncodeDecode);

void ReadIeee32(benchmark::State& state) {
  const std::vector<std::uint8_t> data = {0x41, 0x20, 0x00, 0x00};
  for (auto _ : state) benchmark::DoNotOptimize(readIeee32(data));
}
BENCHMARK(ReadIeee32);

// Items of a full line: 32 instruments of the largest table type.
void BuildItemSpace(benchmark::State& state) {
  std::vector<LineConfig> lines(1);
  // 32 type-13 instruments at addresses 0, 8 up to 248.
  for (int a = 0; a < 32; ++a) lines[0].slots.push_back({13, a * 8, false});
  std::size_t items = 0;
  for (auto _ : state) {
    // Building the TagSpace is the timed work of this benchmark.
    TagSpace space(lines);
    items = space.itemCount();
    benchmark::DoNotOptimize(items);
  }
  state.counters["items"] = static_cast<double>(items);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(items));
}
BENCHMARK(BuildItemSpace);

// Adding the same line's items to a toolkit service.
void AddTagsToService(benchmark::State& state) {
  std::vector<LineConfig> lines(1);
  for (int a = 0; a < 32; ++a) lines[0].slots.push_back({13, a * 8, false});
  std::size_t items = 0;
  for (auto _ : state) {
    // Timing is paused for building the space and the service and for destroying them, so only
    // addTags is measured; the service gets room for the item count plus 1.
    state.PauseTiming();
    TagSpace space(lines);
    std::shared_ptr<opc::Service> service;
    opc::loCreate(service, space.driver(), space.itemCount() + 1);
    state.ResumeTiming();
    space.addTags(*service);
    state.PauseTiming();
    items = space.itemCount();
    opc::loServiceDestroy(*service);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(items));
}
BENCHMARK(AddTagsToService)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
