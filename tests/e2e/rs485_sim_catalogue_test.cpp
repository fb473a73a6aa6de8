/*
 * Drives an InstrumentBus filled from the simulator's catalogue the way the server would.
 * request() builds a parsed frame, answerTo() hands it to the bus and parses the answer's
 * characters back, and the results are checked against the server's own planRead and decodeRead.
 * The tests cover reads of every catalogue item, writes and their read-back format, the counter
 * and timer types, live mode, agreement of the simulator's row text with the server's tables, the
 * row parsers' refusals, and the dev option. Each test builds its own bus, so no state carries
 * from one test to the next.
 */
#include "sim/rs485/catalogue_instruments.h"

#include <gtest/gtest.h>

#include "rs485opc/bus/frame.h"
#include "rs485opc/catalogue/catalogue.h"
#include "rs485opc/poll/procedures/requests.h"
#include "sim/rs485/instrument_line.h"
#include "sim/rs485/instrument_tables.h"

namespace kelm::sim {
namespace {

// A request frame as the parser reports it.
rs485::BusFrame request(int address, bool address11, std::string_view mnemonic, bool read,
                        const std::vector<std::uint8_t>& data) {
  rs485::BusFrame f;
  // The bus finds instruments by this key, so the address11 flag must match the one the instrument
  // was added with, or nothing answers.
  f.address = busAddressKey(address, address11);
  // Frames carry only a hash of the mnemonic, so trailing spaces, as in "SP  ", are part of what
  // must match.
  f.hash = rs485::nameHash(mnemonic);
  f.request = read;
  f.count = static_cast<std::uint8_t>(data.size());
  // count records how many leading bytes of data are meaningful; the rest of the array is left as
  // constructed.
  std::copy(data.begin(), data.end(), f.data.begin());
  return f;
}

// The data bytes of an answer the bus gives, parsed back.
std::optional<rs485::BusFrame> answerTo(InstrumentBus& bus, const rs485::BusFrame& f) {
  // Parses the answer only. Nothing after the first complete frame is read, and a reply that never
  // completes a frame gives nullopt.
  const auto answer = bus.handle(f);
  rs485::SioProtocol protocol;
  // The parser must be put in answer mode before feeding, or the bus's reply would not be parsed
  // as an answer.
  protocol.startAnswer();
  for (char c : answer.characters)
    if (protocol.feed(c)) return protocol.answer();
  return std::nullopt;
}

// Every readable item of every catalogue type is answered where the server
// asks, in a form its decoding accepts as a good value.
TEST(CatalogueInstruments, EveryReadIsAnsweredWithAGoodValue) {
  for (int type = 0; type < rs485::kInstrumentTypeCount; ++type) {
    // Types 1 and 2 are covered in CounterAndTimerRelayValues.
    if (type == 1 || type == 2) continue;  // hand-written, below
    InstrumentBus bus;
    // Odd types use the other addressing mode, so both are exercised across the loop.
    const bool address11 = type % 2 == 1;
    ASSERT_TRUE(addCatalogueInstrument(bus, type, 16, address11)) << type;
    int reads = 0;
    for (const auto& ref : rs485::enumerateItems(type)) {
      const auto plan = rs485::planRead(type, ref, 16);
      // Items with no read plan are skipped and not counted.
      if (!plan.read) continue;
      ++reads;
      std::vector<std::uint8_t> data;
      // Indexed items are asked for with two data bytes: 0, then the index.
      if (plan.index) data = {0, *plan.index};
      const auto answer =
          answerTo(bus, request(plan.address, address11, plan.mnemonic, true, data));
      ASSERT_TRUE(answer.has_value()) << type << " " << plan.mnemonic;
      ASSERT_EQ(answer->errorCode, 0) << type << " " << plan.mnemonic << " #" << plan.instance;
      const auto reading = rs485::decodeRead(plan, type, answer->bytes());
      EXPECT_EQ(reading.quality, rs485::kQualityGood)
          << type << " " << plan.mnemonic << " #" << plan.instance;
    }
    // Guards against a type passing only because none of its items planned a read.
    EXPECT_GT(reads, 0) << type;
  }
}

TEST(CatalogueInstruments, WritesAreAcceptedWhereTheServerSendsThem) {
  // Type 4 writes per-channel rows at base + k with index bytes while
  // reading them at base: both answer, and the write lands.
  InstrumentBus bus;
  addCatalogueInstrument(bus, 4, 16, false);
  // Address 18 is base 16 plus 2. The data is the value 00 05 followed by the index bytes 00 02,
  // so the bus must record index 2 with the value 00 05.
  const auto written = answerTo(bus, request(18, false, "in-t", false, {0x00, 0x05, 0x00, 0x02}));
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->errorCode, 0);
  ASSERT_EQ(bus.writes().size(), 1u);
  EXPECT_EQ(bus.writes()[0].index, 2);
  EXPECT_EQ(bus.writes()[0].value, (std::vector<std::uint8_t>{0x00, 0x05}));
}

// A written value is kept in the parameter's own format, wherever the write
// arrives: 12.5 as a decimal (10 7D) reads back as the single 12.5.
TEST(CatalogueInstruments, WrittenValuesReadBackInTheParametersOwnFormat) {
  // written and readRequest are the data bytes of the write and read frames; expected is the whole
  // data of the read answer.
  struct Case {
    const char* what;
    int type;
    const char* mnemonic;
    int writeAddress;
    std::vector<std::uint8_t> written;
    int readAddress;
    std::vector<std::uint8_t> readRequest;
    std::vector<std::uint8_t> expected;
  };
  // In the type 4 case the value is written at 18 with index 00 02 and read at base 16 with the
  // same index; the answer carries the converted value followed by the index bytes.
  const Case cases[] = {
      {"type 0 decimal", 0, "C.SP ", 18, {0x10, 0x7D}, 18, {}, {0x10, 0x7D}},
      {"type 4 decimal written, single read",
       4,
       "in.Fd",
       18,
       {0x10, 0x7D, 0x00, 0x02},
       16,
       {0x00, 0x02},
       {0x41, 0x48, 0x00, 0x00, 0x00, 0x02}},
      {"type 5 IEEE24",
       5,
       "SP  ",
       16,
       {0x41, 0x48, 0x00, 0x00, 0x01},
       16,
       {0x00, 0x01},
       {0x41, 0x48, 0x00, 0x00, 0x01}},
      {"tree SDOT", 17, "t.ava", 16, {0x10, 0x7D}, 16, {}, {0x10, 0x7D}},
  };
  for (const Case& c : cases) {
    InstrumentBus bus;
    ASSERT_TRUE(addCatalogueInstrument(bus, c.type, 16, false));
    // The write must be acknowledged with error 0 before the read-back means anything.
    const auto echo = answerTo(bus, request(c.writeAddress, false, c.mnemonic, false, c.written));
    ASSERT_TRUE(echo.has_value()) << c.what;
    EXPECT_EQ(echo->errorCode, 0) << c.what;
    const auto answer =
        answerTo(bus, request(c.readAddress, false, c.mnemonic, true, c.readRequest));
    ASSERT_TRUE(answer.has_value()) << c.what;
    const auto bytes = answer->bytes();
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), c.expected) << c.what;
  }
}

TEST(CatalogueInstruments, CounterAndTimerRelayValues) {
  InstrumentBus bus;
  // Hand-written types, added at different addresses so they can share one bus.
  addCatalogueInstrument(bus, 1, 16, false);
  addCatalogueInstrument(bus, 2, 17, false);
  // Index -1 asks for a non-indexed value; the checks are on the byte sizes the hand-written types
  // store.
  EXPECT_EQ(bus.value(16, false, "DCNT", -1)->size(), 4u);
  EXPECT_EQ(bus.value(16, false, "DTMR", -1)->size(), 7u);
  EXPECT_EQ(bus.value(17, false, "DPRC", -1)->size(), 3u);
  // Commands are accepted without data.
  const auto open = answerTo(bus, request(17, false, "COPN", false, {}));
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->errorCode, 0);
}

TEST(CatalogueInstruments, LiveNumbersMoveAndFollowWrites) {
  InstrumentBus bus;
  std::string error;
  // Type 27 at 16 with live mode on, configured the same way the simulator's option string is.
  ASSERT_TRUE(configureFromOptions("dev=27@16&live=1", bus, error)) << error;
  const auto pv = [&] {
    const auto a = answerTo(bus, request(16, false, "PV", true, {}));
    return rs485::decodeIeee32(a->bytes());
  };
  const float first = pv();
  const float second = pv();
  EXPECT_NE(first, second);
  // Two reads in a row must differ, but by less than 10.
  EXPECT_NEAR(second, first, 10.0f);
  // Integers stay as they are.
  InstrumentBus fixed;
  ASSERT_TRUE(configureFromOptions("dev=5@16&live=1", fixed, error)) << error;
  const auto addr1 = answerTo(fixed, request(16, false, "Addr", true, {}));
  const auto addr2 = answerTo(fixed, request(16, false, "Addr", true, {}));
  EXPECT_EQ(std::vector<std::uint8_t>(addr1->bytes().begin(), addr1->bytes().end()),
            std::vector<std::uint8_t>(addr2->bytes().begin(), addr2->bytes().end()));
  // A written number becomes the centre of the swing.
  const auto set = rs485::encodeIeee24(500.0f);
  // A three-byte IEEE24 value followed by two zero bytes; the read-back then asks with index bytes
  // 0, 0.
  answerTo(fixed, request(16, false, "SP  ", false, {set[0], set[1], set[2], 0, 0}));
  const auto sp = answerTo(fixed, request(16, false, "SP  ", true, {0, 0}));
  // Live mode keeps swinging after the write, so the read-back is only required to stay within 5.5
  // of 500.
  EXPECT_NEAR(rs485::decodeIeee24(sp->bytes()), 500.0f, 5.5f);
  // Without live mode nothing moves.
  InstrumentBus still;
  // Added directly, without options, so live mode stays off.
  addCatalogueInstrument(still, 27, 16, false);
  const auto a = answerTo(still, request(16, false, "PV", true, {}));
  const auto b = answerTo(still, request(16, false, "PV", true, {}));
  EXPECT_EQ(rs485::decodeIeee32(a->bytes()), rs485::decodeIeee32(b->bytes()));
}

// The simulator keeps its own copy of the instruments' rows; both copies
// must say the same about every row, or one of them was mistyped.
TEST(CatalogueInstruments, SimulatorRowsAgreeWithTheServersCatalogue) {
  for (int type = 0; type < rs485::kInstrumentTypeCount; ++type) {
    const SimulatedType* simulated = simulatedType(type);
    const rs485::InstrumentType* server = rs485::instrumentType(type);
    ASSERT_NE(simulated, nullptr) << type;
    EXPECT_EQ(simulated->label, server->pathName) << type;
    // Types with a tree table are compared row by row in tree form; the rest go through the
    // parameter table.
    if (const rs485::TreeTable* tree = rs485::treeTable(type)) {
      const auto rows = treeRows(simulated->rows);
      ASSERT_TRUE(rows.has_value()) << type;
      ASSERT_EQ(rows->size(), tree->rows.size()) << type;
      for (std::size_t i = 0; i < rows->size(); ++i) {
        const TreeRow& mine = (*rows)[i];
        const rs485::TreeRecord& theirs = tree->rows[i];
        const std::string where = std::to_string(type) + " row " + std::to_string(i);
        EXPECT_EQ(mine.name, theirs.name) << where;
        EXPECT_EQ(mine.group, theirs.isGroup != 0) << where;
        EXPECT_EQ(mine.parent, theirs.parent) << where;
        EXPECT_EQ(mine.count, theirs.count) << where;
        // Group rows carry no access, index, offset or type, so only name, parent and count are
        // compared for them.
        if (mine.group) continue;
        EXPECT_EQ(mine.writable, theirs.writable != 0) << where;
        EXPECT_EQ(mine.indexed, theirs.indexFlag != 0) << where;
        EXPECT_EQ(mine.addressOffset, theirs.addressOffset != 0) << where;
        EXPECT_EQ(mine.type, rs485::univBaseTypeName(theirs.type)) << where;
      }
      continue;
    }
    const rs485::ParamTable* table = rs485::paramTable(type);
    if (!table) {
      // A type with neither kind of table must have no rows in the simulator either.
      EXPECT_TRUE(simulated->rows.empty()) << type;
      continue;
    }
    const auto rows = tableRows(simulated->rows);
    ASSERT_TRUE(rows.has_value()) << type;
    ASSERT_EQ(rows->size(), table->rows.size()) << type;
    for (std::size_t i = 0; i < rows->size(); ++i) {
      const TableRow& mine = (*rows)[i];
      const rs485::ParamRecord& theirs = table->rows[i];
      const std::string where = std::to_string(type) + " row " + std::to_string(i);
      EXPECT_EQ(mine.mnemonic, theirs.name()) << where;
      EXPECT_EQ(mine.code, theirs.valueCode) << where;
      EXPECT_EQ(mine.kind, theirs.valueKind) << where;
      EXPECT_EQ(mine.flags, theirs.flags) << where;
    }
  }
  // Confirms the loop bound covers every simulated type.
  EXPECT_EQ(simulatedType(rs485::kInstrumentTypeCount), nullptr);
}

// Rows that do not read are refused as a whole, never half taken.
TEST(CatalogueInstruments, MalformedRowsAreRefused) {
  // Refused: a missing fourth field, an unquoted mnemonic, a letter where a number stands,
  // trailing text, and an unclosed quote.
  for (const char* text : {"\"Pv  \" 1/0/12;", "Pv 1/0/12/1;", "\"Pv  \" 1/0/1G/1;",
                           "\"Pv  \" 1/0/12/1 extra;", "\"Pv  1/0/12/1;"})
    EXPECT_FALSE(tableRows(text).has_value()) << text;
  // Several rows on separate lines parse as one table.
  EXPECT_TRUE(tableRows("\"Pv  \" 1/0/12/1;\n\"SP  \" 1/0/04/1;").has_value());
  // Refused: a parent that does not exist, a first row numbered 1, an unknown access letter,
  // trailing text, a count with no number, and a parent that is not a group.
  for (const char* text : {"0 \"PV\" r IEEE32 parent 3;", "1 \"PV\" r IEEE32;",
                           "0 \"PV\" q IEEE32;", "0 \"PV\" r IEEE32 x;", "0 \"C\" group count;",
                           "0 \"PV\" r IEEE32;\n1 \"X\" r U_BYTE parent 0;"})
    EXPECT_FALSE(treeRows(text).has_value()) << text;
  const auto good = treeRows("0 \"C\" group count 8;\n1 \"bPS \" rw U_SHORT indexed parent 0;");
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ((*good)[1].name, "bPS ");
  EXPECT_TRUE((*good)[1].writable);
  EXPECT_TRUE((*good)[1].indexed);
  EXPECT_EQ((*good)[0].count, 8);
}

TEST(CatalogueInstruments, DevOption) {
  InstrumentBus bus;
  std::string error;
  // Two instruments: type 4 at 16, and type 27 at 40 with the /11 addressing.
  ASSERT_TRUE(configureFromOptions("dev=4@16,27@40/11&delay=1", bus, error)) << error;
  EXPECT_TRUE(bus.value(16, false, "in-t", 2).has_value());
  // The /11 instrument answers at key 43 with address11 set, not at 40 without it.
  EXPECT_TRUE(bus.value(43, true, "PV", -1).has_value());
  EXPECT_FALSE(bus.value(40, false, "PV", -1).has_value());

  // Refused: type 36, a missing @address, address 300, and a non-numeric type. Each error must
  // mention "dev needs".
  for (const char* bad : {"dev=36@16", "dev=4", "dev=4@300", "dev=x@16"}) {
    InstrumentBus other;
    EXPECT_FALSE(configureFromOptions(bad, other, error)) << bad;
    EXPECT_NE(error.find("dev needs"), std::string::npos) << bad;
  }
}

}  // namespace
}  // namespace kelm::sim
