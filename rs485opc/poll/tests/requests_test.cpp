#include "rs485opc/poll/procedures/requests.h"

#include <gtest/gtest.h>

#include <string>

namespace kelm::rs485 {
namespace {

// The item reference of a row found by mnemonic (first row that has it).
ItemRef tableItem(int type, std::string_view mnemonic, int instance = 0, int regulator = 0) {
  if (const TreeTable* tree = treeTable(type)) {
    for (std::size_t r = 0; r < tree->rows.size(); ++r)
      if (!tree->rows[r].isGroup && tree->rows[r].name == mnemonic)
        return {static_cast<int>(r), instance, regulator};
  }
  const ParamTable* table = paramTable(type);
  for (std::size_t r = 0; table && r < table->rows.size(); ++r)
    if (table->rows[r].name() == mnemonic) return {static_cast<int>(r), instance, regulator};
  ADD_FAILURE() << "no row " << mnemonic << " in type " << type;
  return {};
}

constexpr int kNoIndex = -1;

int indexOf(const std::optional<std::uint8_t>& index) {
  return index ? *index : kNoIndex;
}

TEST(ReadRequests, AddressIndexAndAttemptsPerFamily) {
  struct Case {
    int type;
    const char* mnemonic;
    int instance;
    int regulator;
    int address;  // base is 16
    int index;
    Attempts attempts;
    Decoding decoding;
  };
  const Case cases[] = {
      // Type 0: channel k at base + k, never index bytes, all attempts.
      {0, "in-t", 2, 0, 18, kNoIndex, Attempts::AllAttempts, Decoding::TypeWord},
      {0, "bPS ", 0, 0, 16, kNoIndex, Attempts::AllAttempts, Decoding::TypeWord},
      // Type 4: per-channel rows at base with index bytes; "rEAd" at base + k.
      {4, "in-t", 2, 0, 16, 2, Attempts::Retries, Decoding::TypeWord},
      {4, "in.SH", 5, 0, 16, 5, Attempts::Retries, Decoding::TypeWord},
      {4, "rEAd", 2, 0, 18, kNoIndex, Attempts::Retries, Decoding::TypeWord},
      {4, "VER ", 0, 0, 16, kNoIndex, Attempts::Single, Decoding::Text},
      // Type 26: IEEE24 at base + k, 0x10 rows at base + k, other instanced
      // rows by index bytes.
      {26, "r.OE ", 2, 0, 18, kNoIndex, Attempts::Retries, Decoding::Ieee24},
      {26, "r.Cou", 1, 0, 17, kNoIndex, Attempts::Retries, Decoding::TypeWord},
      {26, "Tin.C", 3, 0, 16, 3, Attempts::Retries, Decoding::TypeWord},
      {26, "O.ALr", 4, 0, 16, 4, Attempts::Retries, Decoding::TypeWord},
      // Type 3: IEEE24 rows with 0x08 by index 0, 0; integers without.
      {3, "Pv  ", 0, 0, 16, 0, Attempts::Retries, Decoding::Ieee24},
      {3, "AmP ", 0, 0, 16, kNoIndex, Attempts::Retries, Decoding::Ieee24},
      {3, "At  ", 0, 0, 16, kNoIndex, Attempts::Retries, Decoding::Plain},
      {3, "VER ", 0, 0, 16, kNoIndex, Attempts::Single, Decoding::Text},
      // Family B: 0x10 by address, 0x04 by index k, 0x08 by index 0.
      {5, "SP  ", 1, 0, 16, 1, Attempts::Retries, Decoding::Ieee24},
      {5, "Pv  ", 1, 0, 17, kNoIndex, Attempts::Retries, Decoding::Ieee24},
      {6, "SP  ", 0, 0, 16, 0, Attempts::Retries, Decoding::Ieee24},
      {6, "rESt", 0, 0, 16, kNoIndex, Attempts::Retries, Decoding::Plain},
      {23, "r-L ", 1, 0, 17, kNoIndex, Attempts::Retries, Decoding::Plain},
      {5, "Dev ", 0, 0, 16, kNoIndex, Attempts::Single, Decoding::Text},
      // Type 9: per-channel rows at base + k.
      {9, "r.oe ", 6, 0, 22, kNoIndex, Attempts::Retries, Decoding::Ieee24},
      {9, "Addr", 0, 0, 16, kNoIndex, Attempts::Retries, Decoding::Plain},
      // Type 13: by address for 0x10/0x20/0x01, by index for 0x40/0x80
      // (two regulators per instance), all attempts.
      {13, "rEAd", 1, 0, 17, kNoIndex, Attempts::AllAttempts, Decoding::ObjectIeee32},
      {13, "r.Cal", 7, 0, 23, kNoIndex, Attempts::AllAttempts, Decoding::ObjectIeee32},
      {13, "t.PS ", 4, 0, 16, 4, Attempts::AllAttempts, Decoding::Plain},
      {13, "SP.LU", 3, 2, 16, 7, Attempts::AllAttempts, Decoding::Sdot},
      {13, "dEv ", 0, 0, 16, kNoIndex, Attempts::AllAttempts, Decoding::ObjectText},
      // Tree tables: address offset and index flag of the row.
      {17, "rEAd", 2, 0, 18, kNoIndex, Attempts::Retries, Decoding::Univ},
      {17, "SP.Lu", 0, 0, 16, 2, Attempts::Retries, Decoding::Univ},
      {27, "PV", 3, 0, 19, kNoIndex, Attempts::Retries, Decoding::Univ},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.type) + " " + c.mnemonic + " #" +
                             std::to_string(c.instance) + "/" + std::to_string(c.regulator);
    const ReadPlan p = planRead(c.type, tableItem(c.type, c.mnemonic, c.instance, c.regulator), 16);
    EXPECT_TRUE(p.read) << what;
    EXPECT_EQ(p.mnemonic, c.mnemonic) << what;
    EXPECT_EQ(p.address, c.address) << what;
    EXPECT_EQ(indexOf(p.index), c.index) << what;
    EXPECT_EQ(p.attempts, c.attempts) << what;
    EXPECT_EQ(p.decoding, c.decoding) << what;
  }
}

TEST(ReadRequests, SpecialRules) {
  EXPECT_FALSE(planRead(13, tableItem(13, "r-S "), 16).read) << "write-only";
  EXPECT_EQ(planRead(3, tableItem(3, "O   "), 16).pauseBeforeMs, 25);
  EXPECT_EQ(planRead(3, tableItem(3, "SP  "), 16).pauseBeforeMs, 25);
  EXPECT_EQ(planRead(3, tableItem(3, "Pv  "), 16).pauseBeforeMs, 0);
  EXPECT_TRUE(planRead(4, tableItem(4, "rEAd", 1), 16).oneByteFails);
  EXPECT_FALSE(planRead(4, tableItem(4, "in-t", 1), 16).oneByteFails);
  EXPECT_TRUE(planRead(0, tableItem(0, "rEAd", 1), 16).emptyIsSensor);
  EXPECT_EQ(planRead(5, tableItem(5, "Pv  "), 16).markers, ReadPlan::Markers::Long);
  EXPECT_EQ(planRead(10, tableItem(10, "Pv  "), 16).markers, ReadPlan::Markers::Short);
  EXPECT_EQ(planRead(6, tableItem(6, "LuPv"), 16).markers, ReadPlan::Markers::Long);
  EXPECT_EQ(planRead(5, tableItem(5, "LuPV"), 16).markers, ReadPlan::Markers::None)
      << "spelled LuPV: no markers";
  EXPECT_TRUE(planRead(3, tableItem(3, "At  "), 16).errorCodeQuality);
  EXPECT_FALSE(planRead(5, tableItem(5, "SP  "), 16).errorCodeQuality);
}

TEST(WriteRequests, AddressIndexAndData) {
  struct Case {
    int type;
    const char* mnemonic;
    int instance;
    Variant value;
    int address;  // base is 16
    Bytes data;   // index bytes included
    bool confirm;
  };
  const Case cases[] = {
      // Type 0: base + k, SDOT for kind 2, two bytes otherwise.
      {0, "in.SH", 2, Variant::r8(12.5), 18, *encodeSdot(12.5f), false},
      {0, "in-t", 2, Variant::i4(7), 18, {0x00, 0x07}, false},
      // Type 4: per-channel writes at base + k with index bytes 0, k.
      {4, "in-t", 2, Variant::i4(3), 18, {0x00, 0x03, 0x00, 0x02}, false},
      {4, "Addr", 0, Variant::i4(3), 16, {0x00, 0x03}, false},
      // Type 26: IEEE24 at base + k; kind 2 IEEE32 with index; one byte.
      {26, "r.OE ", 1, Variant::r8(1.0), 17, encodeIeee24(1.0f), false},
      {26, "Tin.C", 3, Variant::i4(5), 16, {0x05, 0x00, 0x03}, false},
      {26, "r.Cou", 1, Variant::i4(5), 17, {0x05}, false},
      // Type 3: IEEE24 with confirmation, index 0, 0 for 0x08 rows.
      {3, "SP  ", 0, Variant::r8(2.0), 16,
       [] {
         Bytes b = encodeIeee24(2.0f);
         b.push_back(0);
         b.push_back(0);
         return b;
       }(),
       true},
      {3, "At  ", 0, Variant::i4(1), 16, {0x01}, false},
      {3, "dP  ", 0, Variant::i4(1), 16, {0x00, 0x01}, false},
      // Family B: index bytes by flags, one byte for codes 2 and 3, none
      // for commands.
      {5, "SP  ", 1, Variant::r8(3.0), 16,
       [] {
         Bytes b = encodeIeee24(3.0f);
         b.push_back(0);
         b.push_back(1);
         return b;
       }(),
       false},
      {5, "dP  ", 1, Variant::i4(2), 16, {0x02, 0x00, 0x01}, false},
      {5, "APLY", 0, Variant::i4(1), 16, {}, false},
      {5, "Addr", 0, Variant::i4(9), 16, {0x00, 0x09}, false},
      {6, "in.t ", 0, Variant::i4(4), 16, {0x04, 0x00, 0x00}, false},
      // Type 13: integer and SDOT rows only, where the item is read.
      {13, "t.PS ", 4, Variant::i4(6), 16, {0x00, 0x06, 0x00, 0x04}, false},
      {13, "r-S ", 0, Variant::i4(1), 16, {0x00, 0x01}, false},
      // Tree tables: by UnivBaseType, "APLY" without data.
      {17, "duty", 0, Variant::i4(3), 16, {0x00, 0x03}, false},
      {17, "APLY", 0, Variant::i4(1), 16, {}, false},
      {17, "Set.P", 2, Variant::r8(1.5), 18, encodeIeee32(1.5f), false},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.type) + " " + c.mnemonic;
    const WritePlan w = planWrite(c.type, tableItem(c.type, c.mnemonic, c.instance), 16, c.value);
    EXPECT_EQ(w.action, WriteAction::Send) << what;
    EXPECT_EQ(w.mnemonic, c.mnemonic) << what;
    EXPECT_EQ(w.address, c.address) << what;
    EXPECT_EQ(w.data, c.data) << what;
    EXPECT_EQ(w.confirm, c.confirm) << what;
  }
}

TEST(WriteRequests, WhatIsNotSent) {
  // A type-13 row that is neither integer nor SDOT, a text, a time.
  EXPECT_EQ(planWrite(13, tableItem(13, "Set.P", 1), 16, Variant::r8(1)).action, WriteAction::Drop);
  EXPECT_EQ(planWrite(5, tableItem(5, "VER "), 16, Variant::i4(1)).action, WriteAction::Drop);
  EXPECT_EQ(planWrite(17, tableItem(17, "rtC "), 16, Variant::i4(1)).action,
            WriteAction::Unsupported);
}

TEST(WriteRequests, BaudRateCodes) {
  struct Case {
    int type;
    std::int32_t rate;
    WriteAction action;
    std::optional<int> code;
    Bytes data;
  };
  const Case cases[] = {
      {10, 19200, WriteAction::Send, 3, {0x03}},       // seven-entry table, one byte
      {5, 19200, WriteAction::Send, 4, {0x04}},        // nine-entry table
      {0, 19200, WriteAction::Send, 4, {0x00, 0x04}},  // two-byte integer
      {3, 115200, WriteAction::Send, 6, {0x06}},
      {5, 12345, WriteAction::Drop, std::nullopt, {}},  // not a rate of the table
      {10, 14400, WriteAction::Drop, std::nullopt, {}},
      {9, 19200, WriteAction::Send, 4, {}},  // only by a line speed change
      {9, 1200, WriteAction::Drop, std::nullopt, {}},
      {17, 57600, WriteAction::Send, 7, {0x00, 0x07}},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.type) + " at " + std::to_string(c.rate);
    const WritePlan w = planWrite(c.type, tableItem(c.type, "bPS "), 16, Variant::i4(c.rate));
    EXPECT_EQ(w.action, c.action) << what;
    EXPECT_TRUE(w.speedCode) << what;
    EXPECT_EQ(w.code, c.code) << what;
    if (c.action == WriteAction::Send && !w.lineSpeedOnly) {
      EXPECT_EQ(w.data, c.data) << what;
    }
    EXPECT_EQ(w.lineSpeedOnly, c.type == 9) << what;
  }
  EXPECT_TRUE(isBaudParameter(26, "BPS "));
  EXPECT_FALSE(isBaudParameter(5, "BPS "));
}

TEST(ReadDecoding, MarkersAndErrorQualities) {
  struct Case {
    int type;
    const char* mnemonic;
    int instance;
    Bytes answer;
    std::uint16_t quality;
    std::optional<double> value;
  };
  const Case cases[] = {
      {5, "Pv  ", 0, encodeIeee24(21.5f), 192, 21.5},
      {5, "Pv  ", 0, {0xFD, 0x00, 0x00}, 16, 0.0},
      {5, "Pv  ", 1, {0xFE, 0x00, 0x00}, 16, 0.0},
      {5, "Pv  ", 0, {0xF0, 0x00, 0x00}, 28, 0.0},
      {10, "Pv  ", 0, {0x63, 0x00, 0x00, 0x00, 0x00}, 16, 0.0},
      {10, "LuPV", 0, {0x63, 0x00, 0x00, 0x00, 0x00}, 192, std::nullopt},  // no markers
      {10, "Pv  ", 0, {0x67, 0x00, 0x00, 0x00, 0x00}, 16, 0.0},
      // "d" marks instance 1 only.
      {11, "Pv  ", 0, {0x64, 0x00, 0x00, 0x00, 0x00}, 192, std::nullopt},
      // Type 13 IEEE32: 6 bytes for code 6, 4 for code 7; markers carry a code.
      {13, "rEAd", 0,
       [] {
         Bytes b = encodeIeee32(4.0f);
         b.push_back(0);
         b.push_back(0);
         return b;
       }(),
       192, 4.0},
      {13, "rEAd", 0, encodeIeee32(4.0f), 16, 0.0},  // wrong length
      {13, "rd.rg", 0, {0xF2, 0x07, 0x00, 0x00}, 16, 2.0},
      {13, "rd.rg", 0, {0xF3, 0x07, 0x00, 0x00}, 16, double((3 << 16) + 7)},
      {13, "rd.rg", 0, {0xF5, 0x1A, 0x00, 0x00}, 16, double((5 << 16) + 0xA)},
      // Baud codes read back as rates.
      {5, "bPS ", 0, {0x04}, 192, 19200.0},
      {10, "bPS ", 0, {0x03}, 192, 19200.0},
      {4, "bPS ", 0, {0x00, 0x04}, 192, 19200.0},
      {0, "bPS ", 0, {0x00, 0x02}, 192, 9600.0},
      {13, "bPS ", 0, {0x00, 0x08}, 192, 115200.0},
      // Tree IEEE32 answers that carry an instrument error code.
      {17, "rEAd", 0, {0xF5, 0x03, 0x00, 0x00}, 16, double(0x503)},
      {17, "rEAd", 0, {0xF2, 0x00, 0x00, 0x00}, 16, 2.0},
      {17, "rEAd", 0, {0xF7, 0x00}, 16, 7.0},
      {17, "rEAd", 0, {0x41, 0x48, 0x00}, 16, 0.0},
      {17, "rEAd", 0, encodeIeee32(12.5f), 192, 12.5},
      // Family A "plain" floats follow the answer's length.
      {4, "rEAd", 1, encodeIeee32(36.6f), 192, 36.6},
      {4, "in.SH", 1,
       [] {
         Bytes b = *encodeSdot(1.5f);
         b.push_back(0);
         b.push_back(1);
         return b;
       }(),
       192, 1.5},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.type) + " " + c.mnemonic;
    const ReadPlan plan = planRead(c.type, tableItem(c.type, c.mnemonic, c.instance), 16);
    const Reading r = decodeRead(plan, c.type, c.answer);
    EXPECT_EQ(r.quality, c.quality) << what;
    if (c.value) {
      ASSERT_TRUE(r.value.has_value()) << what;
      EXPECT_DOUBLE_EQ(r.value->asDouble(), *c.value) << what;
    }
  }
}

TEST(ReadDecoding, FailedReads) {
  const ReadPlan single = planRead(3, tableItem(3, "At  "), 16);
  EXPECT_EQ(failedRead(single, 0x66).quality, 12);
  EXPECT_EQ(failedRead(single, 0x67).quality, 16);
  EXPECT_EQ(failedRead(single, 0x01).quality, 0);
  EXPECT_EQ(failedRead(single, 0).quality, 0);
  EXPECT_FALSE(failedRead(single, 0x66).value.has_value()) << "old value kept";
  // Family B numbers do not report error codes; texts do.
  EXPECT_EQ(failedRead(planRead(5, tableItem(5, "SP  "), 16), 0x66).quality, 0);
  EXPECT_EQ(failedRead(planRead(5, tableItem(5, "VER "), 16), 0x67).quality, 16);
  // Type 13 IEEE32 without a valid answer: 16 and value 0.
  const Reading object = failedRead(planRead(13, tableItem(13, "rd.rg"), 16), 0);
  EXPECT_EQ(object.quality, 16);
  ASSERT_TRUE(object.value.has_value());
  EXPECT_EQ(object.value->asDouble(), 0.0);
}

TEST(SpeedChange, EligibleTypes) {
  for (int type = 0; type < kInstrumentTypeCount; ++type) {
    const bool eligible = type == 4 || (type >= 5 && type <= 7) || type == 9 || type == 13 ||
                          (type >= 14 && type <= 16) || type == 18 || (type >= 22 && type <= 25);
    EXPECT_EQ(speedChangeType(type), eligible) << type;
  }
}

}  // namespace
}  // namespace kelm::rs485
