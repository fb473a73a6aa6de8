// UA Binary encoding of the built-in types: byte layouts from the standard,
// round trips of every Variant type, and hostile input that must fail
// without allocating or recursing.
#include <gtest/gtest.h>

#include "opcua/encoding/binary.h"
#include "opcua/encoding/status.h"

namespace kelm::opcua {
namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

TEST(Encoding, NodeIdUsesTheShortestForm) {
  struct Case {
    NodeId id;
    std::string wire;
  };
  const Case cases[] = {
      {NodeId::num(0, 85), bytes({0x00, 0x55})},
      {NodeId::num(0, 2255), bytes({0x01, 0x00, 0xCF, 0x08})},
      {NodeId::num(5, 1025), bytes({0x01, 0x05, 0x01, 0x04})},
      {NodeId::num(1, 70000), bytes({0x02, 0x01, 0x00, 0x70, 0x11, 0x01, 0x00})},
      {NodeId::str(1, "A/B"), bytes({0x03, 0x01, 0x00, 0x03, 0, 0, 0, 'A', '/', 'B'})},
  };
  for (const auto& c : cases) {
    Writer w;
    w.nodeId(c.id);
    EXPECT_EQ(w.bytes(), c.wire) << toString(c.id);
    Reader r(c.wire);
    EXPECT_EQ(r.nodeId(), c.id);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.atEnd());
  }
}

TEST(Encoding, NodeIdTextForms) {
  struct Case {
    const char* text;
    bool valid;
    NodeId id;
  };
  const Case cases[] = {
      {"i=85", true, NodeId::num(0, 85)},
      {"ns=1;s=Line1/Dev16/Temp", true, NodeId::str(1, "Line1/Dev16/Temp")},
      {"ns=1;s=", true, NodeId::str(1, "")},
      {"ns=70000;i=1", false, {}},
      {"i=", false, {}},
      {"x=1", false, {}},
      {"ns=1;i=12a", false, {}},
  };
  for (const auto& c : cases) {
    NodeId id;
    EXPECT_EQ(parseNodeId(c.text, id), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(id, c.id) << c.text;
      EXPECT_EQ(toString(id), c.text);
    }
  }
}

TEST(Encoding, VariantsOfEveryBuiltinTypeRoundTrip) {
  const Variant cases[] = {
      Variant::boolean(true),
      Variant::scalar(BuiltinType::SByte, std::int64_t{-128}),
      Variant::byte(255),
      Variant::scalar(BuiltinType::Int16, std::int64_t{-32768}),
      Variant::uint16(65535),
      Variant::int32(-2147483647 - 1),
      Variant::uint32(4294967295u),
      Variant::scalar(BuiltinType::Int64, std::int64_t{-5000000000000}),
      Variant::scalar(BuiltinType::UInt64, std::uint64_t{18446744073709551615ull}),
      Variant::scalar(BuiltinType::Float, 1.5),
      Variant::dbl(-2.25e300),
      Variant::string("Привет"),
      Variant::dateTime(133000000000000000),
      Variant::scalar(BuiltinType::Guid, std::string(16, '\x5A')),
      Variant::scalar(BuiltinType::ByteString, std::string("\0\1\2", 3)),
      Variant::nodeId(NodeId::str(1, "x")),
      Variant::scalar(BuiltinType::StatusCodeType, std::uint64_t{status::BadNotConnected}),
      Variant::qualifiedName({1, "Temp"}),
      Variant::localizedText({"ru", "Температура"}),
      Variant::extension({NodeId::num(0, 864), 1, "body"}),
      Variant::stringArray({"a", "", "c"}),
      Variant{BuiltinType::Int32,
              true,
              {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{4}},
              {2, 2}},
      Variant{},
  };
  for (const auto& v : cases) {
    Writer w;
    w.variant(v);
    Reader r(w.bytes());
    Variant back = r.variant();
    ASSERT_TRUE(r.ok()) << static_cast<int>(v.type);
    EXPECT_TRUE(r.atEnd());
    EXPECT_EQ(back.type, v.type);
    EXPECT_EQ(back.isArray, v.isArray);
    EXPECT_EQ(back.dimensions, v.dimensions);
    ASSERT_EQ(back.values.size(), v.values.size());
    for (std::size_t i = 0; i < v.values.size(); ++i)
      EXPECT_EQ(back.values[i], v.values[i]) << static_cast<int>(v.type);
  }
}

TEST(Encoding, DataValueMaskSkipsAbsentFields) {
  DataValue d;
  d.hasValue = true;
  d.value = Variant::dbl(1);
  d.status = status::BadNotConnected;
  d.sourceTimestamp = 5;
  Writer w;
  w.dataValue(d);
  EXPECT_EQ(static_cast<unsigned char>(w.bytes()[0]), 0x07u);
  EXPECT_EQ(w.bytes().size(), 1u + 9u + 4u + 8u);
  // Picoseconds are read past even though this code never writes them.
  std::string withPicos = bytes({0x14, 1, 0, 0, 0, 0, 0, 0, 0, 7, 0});
  Reader r(withPicos);
  DataValue back = r.dataValue();
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.atEnd());
  EXPECT_EQ(back.sourceTimestamp, 1);
}

TEST(Encoding, HostileInputFailsWithoutAllocating) {
  struct Case {
    const char* what;
    std::string wire;
  };
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += bytes({0x16, 0x01, 0x00, 0x60, 0x03, 0x01});
  const Case cases[] = {
      {"string longer than the input", bytes({0xFF, 0xFF, 0xFF, 0x7F, 'a'})},
      {"array of 2^31-1 strings", bytes({0x8C, 0xFF, 0xFF, 0xFF, 0x7F})},
      {"array length below -1", bytes({0x86, 0xFE, 0xFF, 0xFF, 0xFF})},
      {"string length below -1", bytes({0x0C, 0xFE, 0xFF, 0xFF, 0xFF})},
      {"string length -2^31", bytes({0x0C, 0x00, 0x00, 0x00, 0x80})},
      {"unknown built-in type", bytes({0x3F})},
      {"Variant inside a Variant", bytes({0x18, 0x00})},
      {"truncated array length", bytes({0x91, 0x07})},
      {"bad NodeId form", bytes({0x11, 0x07})},
      {"truncated double", bytes({0x0B, 0x00, 0x00})},
  };
  for (const auto& c : cases) {
    Reader r(c.wire);
    r.variant();
    EXPECT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.status(), status::BadDecodingError) << c.what;
  }
  // Diagnostic infos nest; the depth is bounded.
  std::string nested(200, '\x40');
  Reader r(nested);
  r.skipDiagnosticInfo();
  EXPECT_FALSE(r.ok());
}

}  // namespace
}  // namespace kelm::opcua
