// The tree tables: one record per node in table order; a node's parent is
// the row number of a group in the same table.
#include "rs485opc/catalogue/tree_tables.h"

namespace kelm::rs485 {

namespace {

// Type 17.
constexpr TreeRecord kS1Rows[] = {
    /* 0 */ {"Channel", "", 1, 0, 0, 0, 0, 0, 0, -1, kNoType, -1},
    /* 1 */ {"rEAd", "", 0, 1, 0, 0, 0, 1, 0, 7, UnivBaseType::IEEE32, 0},
    /* 2 */ {"Calculators", "", 1, 0, 0, 0, 0, 0, 0, -1, kNoType, -1},
    /* 3 */ {"r.Cal", "", 0, 1, 0, 0, 0, 1, 0, 8, UnivBaseType::IEEE32, 2},
    /* 4 */ {"Outputs", "", 1, 0, 0, 0, 0, 0, 0, -1, kNoType, -1},
    /* 5 */ {"r.out", "", 0, 1, 0, 0, 0, 1, 0, 2, UnivBaseType::IEEE32, 4},
    /* 6 */ {"Objects", "", 1, 0, 0, 0, 0, 0, 0, -1, kNoType, -1},
    /* 7 */ {"r.StP", "", 0, 1, 0, 0, 0, 0, 0, 1, UnivBaseType::U_BYTE, 6},
    /* 8 */ {"r.Cn ", "", 0, 1, 0, 0, 0, 0, 0, -1, UnivBaseType::U_INT, 14},
    /* 9 */ {"rtC ", "", 0, 1, 0, 0, 0, 0, 0, -1, UnivBaseType::TIME, 14},
    /* 10 */ {"Keys", "", 1, 0, 0, 0, 0, 0, 0, -1, kNoType, -1},
    /* 11 */ {"r.oe ", "", 0, 1, 0, 0, 0, 1, 0, 7, UnivBaseType::IEEE32, 10},
    /* 12 */ {"Regulators", "", 1, 0, 0, 0, 0, 0, 0, -1, kNoType, -1},
    /* 13 */ {"Set.P", "", 0, 1, 1, 0, 0, 1, 0, 8, UnivBaseType::IEEE32, 12},
    /* 14 */ {"Config", "", 1, 0, 0, 0, 0, 0, 0, -1, kNoType, -1},
    /* 15 */ {"duty", "", 0, 1, 1, 0, 0, 0, 0, -1, UnivBaseType::U_BYTE, 14},
    /* 16 */ {"t.ava", "", 0, 1, 1, 0, 0, 0, 0, -1, UnivBaseType::SDOT, 14},
    /* 17 */ {"t.let", "", 0, 1, 1, 0, 0, 0, 0, -1, UnivBaseType::SDOT, 14},
    /* 18 */ {"n.err", "", 0, 1, 1, 0, 0, 0, 0, -1, UnivBaseType::U_SHORT, 14},
    /* 19 */ {"Exit", "", 0, 1, 1, 0, 0, 0, 0, -1, UnivBaseType::U_BYTE, 14},
    /* 20 */ {"dev ", "", 0, 1, 0, 0, 0, 0, 0, -1, UnivBaseType::STR, 14},
    /* 21 */ {"ver ", "", 0, 1, 0, 0, 0, 0, 0, -1, UnivBaseType::STR, 14},
    /* 22 */ {"SP_day", "", 1, 0, 0, 0, 0, 0, 0, 2, kNoType, -1},
    /* 23 */ {"SP.Lu", "", 0, 1, 1, 0, 1, 0, 0, -1, UnivBaseType::SDOT, 22},
    /* 24 */ {"SP_night", "", 1, 0, 0, 0, 0, 0, 0, 8, kNoType, -1},
    /* 25 */ {"SP.Lu", "", 0, 1, 1, 0, 1, 0, 0, -1, UnivBaseType::SDOT, 24},
    /* 26 */ {"Comm", "", 1, 0, 0, 0, 0, 0, 0, 8, kNoType, -1},
    /* 27 */ {"bPS ", "", 0, 1, 1, 0, 0, 0, 0, -1, UnivBaseType::U_SHORT, 26},
    /* 28 */ {"LEn ", "", 0, 1, 1, 0, 0, 0, 0, -1, UnivBaseType::U_SHORT, 26},
    /* 29 */ {"PrtY", "", 0, 1, 1, 0, 0, 0, 0, -1, UnivBaseType::U_SHORT, 26},
    /* 30 */ {"Sbit", "", 0, 1, 1, 0, 0, 0, 0, -1, UnivBaseType::U_SHORT, 26},
    /* 31 */ {"A.Len", "", 0, 1, 1, 0, 0, 0, 0, -1, UnivBaseType::U_SHORT, 26},
    /* 32 */ {"Addr", "", 0, 1, 1, 0, 0, 0, 0, -1, UnivBaseType::U_SHORT, 26},
    /* 33 */ {"APLY", "", 0, 0, 1, 0, 0, 0, 0, -1, UnivBaseType::U_SHORT, 26},
    /* 34 */ {"IDLE", "", 0, 1, 1, 0, 0, 0, 0, -1, UnivBaseType::U_BYTE, 14},
};

// Type 27.
constexpr TreeRecord kS2Rows[] = {
    /* 0 */ {"Channel", "", 1, 0, 0, 0, 0, 0, 0, -1, kNoType, -1},
    /* 1 */ {"PV", "", 0, 1, 0, 0, 0, 1, 0, 4, UnivBaseType::IEEE32, 0},
    /* 2 */ {"Config", "", 1, 0, 0, 0, 0, 0, 0, -1, kNoType, -1},
    /* 3 */ {"SP.h", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::IEEE32, 2},
    /* 4 */ {"SP.w", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::IEEE32, 2},
    /* 5 */ {"SP.B", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::IEEE32, 2},
};

// Type 28.
constexpr TreeRecord kS3Rows[] = {
    /* 0 */ {"Channel", "", 1, 0, 0, 0, 0, 0, 0, -1, kNoType, -1},
    /* 1 */ {"PV", "", 0, 1, 0, 0, 0, 1, 0, 3, UnivBaseType::IEEE32, 0},
    /* 2 */ {"Temperature", "", 1, 0, 0, 0, 0, 0, 0, -1, kNoType, -1},
    /* 3 */ {"ShFt", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::IEEE32, 2},
    /* 4 */ {"t.AL", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::IEEE32, 2},
    /* 5 */ {"Air", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::IEEE32, 2},
    /* 6 */ {"rES", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::IEEE32, 2},
    /* 7 */ {"t.dn", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::IEEE32, 2},
};

// Type 29.
constexpr TreeRecord kS4Rows[] = {
    /* 0 */ {"Channel", "", 1, 0, 0, 0, 0, 0, 0, -1, kNoType, -1},
    /* 1 */ {"PV", "", 0, 1, 0, 0, 0, 1, 0, 8, UnivBaseType::IEEE32, 0},
    /* 2 */ {"SP", "", 0, 1, 0, 0, 0, 1, 0, 8, UnivBaseType::IEEE32, 0},
};

// Type 30.
constexpr TreeRecord kS5Rows[] = {
    /* 0 */ {"Channel", "", 1, 0, 0, 0, 0, 0, 0, -1, kNoType, -1},
    /* 1 */ {"PV", "", 0, 1, 0, 0, 0, 1, 0, 8, UnivBaseType::IEEE32, 0},
    /* 2 */ {"SP.h", "", 0, 1, 0, 0, 0, 1, 0, 8, UnivBaseType::IEEE32, 0},
    /* 3 */ {"SP.d", "", 0, 1, 0, 0, 0, 1, 0, 8, UnivBaseType::IEEE32, 0},
};

// Type 31.
constexpr TreeRecord kS6Rows[] = {
    /* 0 */ {"Channel", "", 1, 0, 0, 0, 0, 0, 0, -1, kNoType, -1},
    /* 1 */ {"PV", "", 0, 1, 0, 0, 0, 1, 0, 4, UnivBaseType::IEEE32, 0},
    /* 2 */ {"SP.h1", "", 0, 1, 0, 0, 0, 1, 0, 4, UnivBaseType::IEEE32, 0},
    /* 3 */ {"SP.d1", "", 0, 1, 0, 0, 0, 1, 0, 4, UnivBaseType::IEEE32, 0},
    /* 4 */ {"SP.h2", "", 0, 1, 0, 0, 0, 1, 0, 4, UnivBaseType::IEEE32, 0},
    /* 5 */ {"SP.d2", "", 0, 1, 0, 0, 0, 1, 0, 4, UnivBaseType::IEEE32, 0},
};

// Type 32.
constexpr TreeRecord kS7Rows[] = {
    /* 0 */ {"Channel", "", 1, 0, 0, 0, 0, 0, 0, -1, kNoType, -1},
    /* 1 */ {"PV", "", 0, 1, 0, 0, 0, 1, 0, 7, UnivBaseType::IEEE32, 0},
    /* 2 */ {"SP.h", "", 0, 1, 0, 0, 0, 1, 0, 7, UnivBaseType::IEEE32, 0},
    /* 3 */ {"SP.d", "", 0, 1, 0, 0, 0, 1, 0, 7, UnivBaseType::IEEE32, 0},
};

// Type 33.
constexpr TreeRecord kS8Rows[] = {
    /* 0 */ {"Parameters", "", 1, 0, 0, 0, 0, 0, 0, -1, kNoType, -1},
    /* 1 */ {"Rele", "", 1, 0, 0, 0, 0, 0, 0, -1, kNoType, -1},
    /* 2 */ {"vEr.d", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::S_BYTE, 0},
    /* 3 */ {"StAt", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::S_BYTE, 0},
    /* 4 */ {"PtYP", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::S_BYTE, 0},
    /* 5 */ {"mOdE", "", 0, 1, 0, 0, 0, 1, 0, 2, UnivBaseType::S_BYTE, 1},
    /* 6 */ {"PV", "", 0, 1, 0, 0, 0, 1, 0, 2, UnivBaseType::IEEE32, 1},
    /* 7 */ {"rEL", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::S_BYTE, 0},
    /* 8 */ {"Cur", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::S_BYTE, 0},
    /* 9 */ {"SP", "", 0, 1, 0, 0, 0, 1, 0, 2, UnivBaseType::IEEE32, 1},
    /* 10 */ {"SP.w", "", 0, 1, 0, 0, 0, 1, 0, 2, UnivBaseType::IEEE32, 1},
    /* 11 */ {"SP.d", "", 0, 1, 0, 0, 0, 1, 0, 2, UnivBaseType::IEEE32, 1},
    /* 12 */ {"Sp.d.w", "", 0, 1, 0, 0, 0, 1, 0, 2, UnivBaseType::IEEE32, 1},
    /* 13 */ {"Com", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::S_BYTE, 0},
    /* 14 */ {"min.C", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::IEEE32, 0},
    /* 15 */ {"mAX.C", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::IEEE32, 0},
};

// Type 34.
constexpr TreeRecord kS9Rows[] = {
    /* 0 */ {"Parameters", "", 1, 0, 0, 0, 0, 0, 0, -1, kNoType, -1},
    /* 1 */ {"Rele", "", 1, 0, 0, 0, 0, 0, 0, -1, kNoType, -1},
    /* 2 */ {"vEr.d", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::S_BYTE, 0},
    /* 3 */ {"StAt", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::S_BYTE, 0},
    /* 4 */ {"PtYP", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::S_BYTE, 0},
    /* 5 */ {"mOdE", "", 0, 1, 0, 0, 0, 1, 0, 2, UnivBaseType::S_BYTE, 1},
    /* 6 */ {"PV", "", 0, 1, 0, 0, 0, 1, 0, 2, UnivBaseType::IEEE32, 1},
    /* 7 */ {"rEL", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::S_BYTE, 0},
    /* 8 */ {"Cur", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::S_BYTE, 0},
    /* 9 */ {"SP", "", 0, 1, 0, 0, 0, 1, 0, 2, UnivBaseType::IEEE32, 1},
    /* 10 */ {"SP.w", "", 0, 1, 0, 0, 0, 1, 0, 2, UnivBaseType::IEEE32, 1},
    /* 11 */ {"SP.d", "", 0, 1, 0, 0, 0, 1, 0, 2, UnivBaseType::IEEE32, 1},
    /* 12 */ {"Sp.d.w", "", 0, 1, 0, 0, 0, 1, 0, 2, UnivBaseType::IEEE32, 1},
    /* 13 */ {"Com", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::S_BYTE, 0},
    /* 14 */ {"min.C", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::IEEE32, 0},
    /* 15 */ {"mAX.C", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::IEEE32, 0},
};

// Type 35.
constexpr TreeRecord kS10Rows[] = {
    /* 0 */ {"Parameters", "", 1, 0, 0, 0, 0, 0, 0, -1, kNoType, -1},
    /* 1 */ {"PV.Pr", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::IEEE32, 0},
    /* 2 */ {"PV.Dr", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::IEEE32, 0},
    /* 3 */ {"PV.wE", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::IEEE32, 0},
    /* 4 */ {"PV.Hu", "", 0, 1, 0, 0, 0, 1, 0, -1, UnivBaseType::IEEE32, 0},
};

}  // namespace

// The rows of each table are wrapped in a span over its array, so the sizes are fixed: S1 has 35
// rows, S8 and S9 each have 16 (and identical rows), and S4 has 3. Every group row has type
// kNoType and parent -1, so each tree here is at most two levels deep. A parent may come after its
// children: S1 items 8 and 9 point to row 14. Names repeat under different groups, as with "SP.Lu"
// at rows 23 and 25. S1 row 1 has count 7 and addressOffset 1, so its instances 0..6 are asked at
// base+0..base+6.
const std::array<TreeTable, 10> kTreeTables = {{
    {"S1", kS1Rows},
    {"S2", kS2Rows},
    {"S3", kS3Rows},
    {"S4", kS4Rows},
    {"S5", kS5Rows},
    {"S6", kS6Rows},
    {"S7", kS7Rows},
    {"S8", kS8Rows},
    {"S9", kS9Rows},
    {"S10", kS10Rows},
}};

}  // namespace kelm::rs485
