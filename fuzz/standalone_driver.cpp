// Runs a fuzz target without libFuzzer: files named on the command line, or,
// without arguments, a fixed pseudo-random set of inputs (including the empty
// input and inputs of every length up to 64 bytes), so that each target is
// also a quick regression test in ordinary builds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>
#include "platform/text/read_all.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      const std::string text = kelm::text::readAll(in);
      const std::vector<std::uint8_t> bytes(text.begin(), text.end());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("ran %d inputs\n", argc - 1);
    return 0;
  }
  std::mt19937 generator(20261214);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> input;
  int runs = 0;
  for (std::size_t length = 0; length <= 64; ++length) {
    for (int repeat = 0; repeat < 20; ++repeat, ++runs) {
      input.resize(length);
      for (auto& b : input) b = static_cast<std::uint8_t>(byte(generator));
      LLVMFuzzerTestOneInput(input.data(), input.size());
    }
  }
  for (int repeat = 0; repeat < 200; ++repeat, ++runs) {
    input.resize(static_cast<std::size_t>(byte(generator)) * 16);
    for (auto& b : input) b = static_cast<std::uint8_t>(byte(generator));
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("ran %d generated inputs\n", runs);
  return 0;
}
