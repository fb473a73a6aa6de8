/*
 * Writes configuration files byte by byte for tests. Each record is written depth-first: fixed
 * bytes holding the type id, the parameters, the extra bytes, the channel and child counts, one
 * block per channel, and then the children. Bytes the configurator does not interpret come from
 * pattern(), seeded by a file-wide record counter. buildPrg resets that counter, so building the
 * same input twice gives the same bytes. fixturePrg puts the prefix, the fixture configuration and
 * the tail together.
 */
#include "cfgstudio/testdata/prg_builder.h"

namespace kelm::cfgstudio::testdata {
namespace {

// Counts records across one buildPrg call. Each record takes the next number as its seed, so no
// two records share filler bytes.
int serial = 0;

std::string pattern(std::size_t n, int seed) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(static_cast<char>((seed * 31 + static_cast<int>(i) * 7 + 1) & 0xFF));
  return out;
}

// Per parameter, 13 bytes plus the value: 4 for the id, 2 of pattern, 1 for readOnly, 2 for the
// type and 4 for the value length.
void appendRecord(std::string& out, const PrgRecord& r) {
  const int seed = ++serial;
  std::string fixed = pattern(39, seed);
  // Overwrites bytes 1 to 4 of the 39 pattern bytes with the little-endian type id.
  fixed.replace(1, 4, le(r.typeId, 4));
  out += fixed;
  out += le(static_cast<std::uint32_t>(r.parameters.size()), 2);
  for (const PrgParameter& p : r.parameters) {
    out += le(p.id, 4);
    out += pattern(2, seed + 100);
    out += static_cast<char>(p.readOnly);
    out += le(p.type, 2);
    out += le(static_cast<std::uint32_t>(p.value.size()), 4);
    out += p.value;
  }
  out += le(static_cast<std::uint32_t>(r.extra.size()), 4);
  out += r.extra;
  out += le(static_cast<std::uint32_t>(r.channels), 2);
  out += le(static_cast<std::uint32_t>(r.children.size()), 2);
  // Channel blocks use their own seeds, so each block differs from the others and from the
  // record's fixed bytes.
  for (int c = 0; c < r.channels; ++c) out += pattern(19, seed * 3 + c);
  for (const PrgRecord& child : r.children) appendRecord(out, child);
}

}  // namespace

std::string le(std::uint32_t value, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

std::string textValue(const std::string& cp1251) {
  return cp1251 + std::string(1, '\0');
}

std::uint32_t expectedSize(const PrgRecord& root) {
  // Per record, 51 plus 17 per channel plus 13 and the value size per parameter, summed over all
  // children. For the fixture this gives 116 for the root, 178 for the analog module, 65 for its
  // submodule and 113 for the relay module, 472 in all.
  std::uint32_t size = 51 + 17 * static_cast<std::uint32_t>(root.channels);
  for (const PrgParameter& p : root.parameters)
    size += 13 + static_cast<std::uint32_t>(p.value.size());
  for (const PrgRecord& child : root.children) size += expectedSize(child);
  return size;
}

std::string buildPrg(const std::string& prefix, const PrgRecord& root, const std::string& tail,
                     std::uint32_t size) {
  // Restarting the counter makes the filler depend only on this call's records.
  serial = 0;
  std::string out = prefix;
  out += "CommConf";
  out += '\x07';  // ninth signature byte
  out += '\x02';
  out += le(size, 4);
  out += "\x11\x22\x33\x44";
  appendRecord(out, root);
  return out + tail;
}

PrgRecord fixtureConfiguration() {
  PrgRecord root;
  root.typeId = 100;
  root.parameters = {
      {2001, 4, le(100, 4)},                                // cycle time
      {2002, 8, textValue("PLC-1")},                        // station name
      {2003, 2, le(1, 1)},                                  // mode (symbolic)
      {2004, 1, le(static_cast<std::uint32_t>(-5), 2), 1},  // offset, read-only
  };
  root.extra = "extra";

  PrgRecord analog;
  analog.typeId = 200;
  analog.channels = 4;
  analog.parameters = {
      {1009, 0, le(1, 1)},           // enabled
      {2010, 2, le(8, 1)},           // filter
      {2011, 6, le(0x3FC00000, 4)},  // scale 1.5
      {2012, 0, le(0, 1)},           // alarm switch
  };
  PrgRecord sub;
  sub.typeId = 210;
  sub.parameters = {{2010, 2, le(3, 1)}};
  analog.children = {sub};

  PrgRecord relay;
  relay.typeId = 300;
  relay.channels = 2;
  relay.parameters = {{1009, 0, le(0, 1)}, {2010, 2, le(1, 1)}};

  root.children = {analog, relay};
  return root;
}

std::string fixturePrefix() {
  // The length is given explicitly because the literal contains a zero byte, which would otherwise
  // end it.
  return std::string("PRG\0\1C-Co Comm CommCon CommConX", 31) + "\xFF";
}

std::string fixtureTail() {
  // Explicit length, because the tail starts with zero bytes.
  return std::string("\0\0TAIL\xC0\xFF", 8);
}

std::string fixturePrg() {
  const PrgRecord root = fixtureConfiguration();
  return buildPrg(fixturePrefix(), root, fixtureTail(), expectedSize(root) + 2);
}

std::string fixtureTargetFolder() {
  // The folder is fixed at build time through this macro.
  return KELM_CFG_FIXTURE_TARGET;
}

}  // namespace kelm::cfgstudio::testdata
