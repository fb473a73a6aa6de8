// Feeds arbitrary controller answers to the receive paths of both channel
// forms. The first byte picks the operation; the rest is cut into answer
// chunks, each led by a length byte, so reads get short and split answers.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sysobj/virtual_clock.h"
#include "servicelink/cfg_service_channel.h"
#include "servicelink/service_channel.h"
#include "servicelink/testing/scripted_link.h"

using namespace kelm::servicelink;

namespace {

// Built once per process: a 3000-byte source and a 3-byte source, so the write cases get both a
// large file and a tiny one.
const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / "kelm-servicelink-fuzz";
    std::filesystem::create_directories(d);
    std::ofstream(d / "src.bin", std::ios::binary) << std::string(3000, 'z');
    std::ofstream(d / "tiny.bin", std::ios::binary) << "abc";
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t op = data[0];
  auto link = std::make_unique<testing::ScriptedLink>();
  // Each chunk is led by its length byte. For input {op, 3, a, b} the length 3 is cut to the 2
  // bytes left, giving one chunk {a, b}.
  for (std::size_t at = 1; at < size;) {
    std::size_t n = data[at++];
    // A zero length becomes 1, so every chunk carries at least one byte and the loop always
    // advances.
    n = std::min(n == 0 ? std::size_t{1} : n, size - at);
    // A length byte that is the last input byte leaves nothing to take.
    if (n == 0) break;
    link->answer(Bytes(data + at, data + at + n));
    at += n;
  }
  kelm::sysobj::VirtualClock clock;
  std::ostringstream out;
  const auto& dir = scratch();
  // Cases 2 and 3 differ only in the size of the local source file.
  switch (op % 8) {
    case 0: {
      ServiceChannel channel(std::move(link), out, clock);
      channel.ExecuteCommand("PLCInfo");
      break;
    }
    case 1: {
      ServiceChannel channel(std::move(link), out, clock);
      VirtualFile file;
      channel.GetFile("f.bin", file);
      break;
    }
    case 2:
    case 3: {
      ServiceChannel channel(std::move(link), out, clock);
      channel.PutFile("src.bin", (dir / (op % 8 == 2 ? "src.bin" : "tiny.bin")).string());
      break;
    }
    case 4: {
      // CfgServiceChannel only borrows the link, which stays owned by the unique_ptr until the
      // function returns.
      CfgServiceChannel channel(*link, LinkKind::Serial);
      channel.ExecuteCommand("GetTime");
      break;
    }
    case 5: {
      CfgServiceChannel channel(*link, LinkKind::Tcp);
      channel.GetFile("out.bin", dir);
      break;
    }
    case 6: {
      CfgServiceChannel channel(*link, LinkKind::Tcp);
      channel.PutFile("src.bin", dir / "src.bin");
      break;
    }
    default: {
      CfgServiceChannel channel(*link, LinkKind::Tcp);
      std::uint32_t type = 0;
      // The queried type is ignored; only the receive paths matter here.
      channel.QueryType(type);
      channel.EndExchange();
      break;
    }
  }
  return 0;
}
