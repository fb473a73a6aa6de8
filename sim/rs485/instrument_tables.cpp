/*
 * Holds each simulated instrument type's parameter rows as text and reads that text into TableRow
 * or TreeRow records on demand. kTypes pairs a type code with its label, its InstrumentKind and
 * one row text; several codes share the same text, and the Counter and Relay entries carry an
 * empty view. rowTexts cuts a text at each ';'. tableRows or treeRows then splits each piece with
 * quotedName, words and number, and gives up on the whole text at the first row that does not
 * read. Each call to tableRows or treeRows parses its text again.
 */
#include "sim/rs485/instrument_tables.h"

#include <algorithm>
#include <charconv>

// The rows are kept as the instruments' documentation lists them: a table
// row is the mnemonic, then value code / value kind / attribute flags (hex) /
// group; a tree row is its number, name, "group" (with the index it gives
// indexed children as "count N") or the access, the number type, "xN" for N
// instances, "indexed", "addr+k" and the parent row.
namespace kelm::sim {
namespace {

// Read by tableRows for type 0. A row must be a quoted name followed by one word of four
// slash-separated numbers. So "in.SH" 1/2/01/2 gives mnemonic "in.SH", code 1, kind 2 and flags 1.
constexpr std::string_view kT1 = R"rows(
"ind.t" 5/2/00/1;
"ind.r" 5/2/00/1;
"ind.A" 5/0/00/1;
"AL.dr" 5/0/00/1;
"AL.Hd" 5/0/00/1;
"AL.St" 5/0/00/1;
"Cj-.C" 5/0/00/1;
"SYSt" 5/0/00/1;
"bL.Ar" 5/0/00/1;
"in.Fd" 5/0/01/2;
"Prt " 5/0/01/2;
"in.SH" 1/2/01/2;
"in.SL" 1/2/01/2;
"in-t" 5/0/01/2;
"in.FG" 1/2/01/2;
"Ain.L" 1/2/01/2;
"Ain.H" 1/2/01/2;
"C.SP " 1/2/01/3;
"HYSt" 1/2/01/3;
"C.SP.o" 1/2/01/3;
"Ht.on" 5/2/01/3;
"Ht.oF" 5/2/01/3;
"dL.on" 5/2/01/3;
"dL.oF" 5/2/01/3;
"bL.St" 5/0/01/3;
"DP__" 5/0/01/3;
"Er.St" 5/0/01/3;
"AL.t " 5/0/01/3;
"Ao.L " 1/2/01/3;
"Ao.H " 1/2/01/3;
"C.dr " 5/0/01/3;
"C.Lbt" 5/2/01/3;
"AL.oU" 5/0/01/3;
"C.LbA" 1/2/01/3;
"C.in " 5/0/01/3;
"bPS " 5/0/00/4;
"LEn " 5/0/00/4;
"PrtY" 5/0/00/4;
"Sbit" 5/0/00/4;
"A.Len" 5/0/00/4;
"Addr" 5/0/00/4;
"n.FLt" 5/0/00/4;
"dAtA" 5/0/00/5;
"t.inC" 5/0/00/5;
"CHAr" 0/0/00/5;
"SoUr" 5/0/00/5;
"n.Err" 5/0/00/5;
"rEAd" 5/2/03/6;
"dr.dG" 5/0/01/6;
)rows";

// Used only by type 3, the single SingleLevel entry in kTypes.
constexpr std::string_view kT2 = R"rows(
"Pv  " 1/0/0A/1;
"SP  " 1/0/08/1;
"r-S " 2/0/08/1;
"At  " 2/0/00/1;
"Anr " 2/0/00/1;
"AmP " 1/0/00/1;
"O   " 1/0/08/1;
"in-t" 2/0/00/2;
"dP  " 3/0/00/2;
"in-L" 1/0/00/2;
"in-H" 1/0/00/2;
"SL-L" 1/0/00/2;
"SL-H" 1/0/00/2;
"SH  " 1/0/00/2;
"KU  " 1/0/00/2;
"inF " 1/0/00/2;
"Fb  " 1/0/00/2;
"oUt1" 2/0/00/2;
"A1-L" 1/0/00/2;
"A1-H" 1/0/00/2;
"oUt2" 2/4/00/2;
"A2-L" 1/0/00/2;
"A2-H" 1/0/00/2;
"Ev-1" 2/6/00/2;
"Ev-2" 2/7/00/2;
"ALt " 3/0/00/2;
"AL-d" 1/0/00/2;
"AL-H" 1/0/00/2;
"orEU" 2/8/00/2;
"CP  " 2/0/00/2;
"o-dP" 2/5/00/3;
"vSP " 1/0/08/3;
"P   " 1/0/00/3;
"i   " 1/0/00/3;
"d   " 1/0/00/3;
"db  " 1/0/00/3;
"KA  " 1/0/00/3;
"oL-L" 1/0/00/3;
"oL-H" 1/0/00/3;
"orL " 1/0/00/3;
"mvEr" 1/0/00/3;
"mvSt" 1/0/00/3;
"LBA " 4/0/00/3;
"LbAb" 1/0/00/3;
"U-no" 2/0/00/4;
"bPS " 2/0/00/4;
"r-L " 2/0/00/5;
"oAPt" 3/0/00/5;
"ALFA" 1/0/00/6;
"dYx " 1/0/00/6;
"tou1" 2/0/00/7;
"tou2" 2/0/00/7;
"wtv " 3/0/00/7;
"VERF" 5/0/02/8;
"VER " 5/0/02/8;
"Dev " 5/0/02/8;
"m.s.t.r." 3/0/02/8;
)rows";

// Used by type 4. Rows such as "in-t" repeat mnemonics of kT1 with their own columns, since each
// type's text is read on its own.
constexpr std::string_view kT3 = R"rows(
"in-t" 5/0/01/2;
"in.Fd" 5/2/01/2;
"Prt " 5/0/01/2;
"in.SH" 1/2/01/2;
"in.SL" 1/2/01/2;
"in.FG" 1/2/01/2;
"Ain.L" 1/2/01/2;
"Ain.H" 1/2/01/2;
"bPS " 5/0/00/4;
"LEn " 5/0/00/4;
"PrtY" 5/0/00/4;
"Sbit" 5/0/00/4;
"A.Len" 5/0/00/4;
"Addr" 5/0/00/4;
"rEAd" 1/2/03/6;
"n.Err" 5/0/02/5;
"VER " 0/4/02/7;
"Dev " 0/4/02/7;
)rows";

// Used by type 26. The flags column is hex, so the 15 in "r.Cou" reads as 21 and not fifteen.
constexpr std::string_view kT4 = R"rows(
"THPd" 5/0/01/3;
"O.ALr" 5/2/01/3;
"Tin.C" 5/0/05/2;
"bPS " 5/0/00/4;
"LEn " 5/0/00/4;
"PrtY" 5/0/00/4;
"Sbit" 5/0/00/4;
"A.Len" 5/0/00/4;
"Addr" 5/0/00/4;
"t.out" 5/0/00/4;
"r.Cou" 5/0/15/2;
"r.Cn " 5/0/02/2;
"r.OE " 1/2/01/3;
"VER " 0/4/02/1;
"Dev " 0/4/02/1;
)rows";

// Used only by type 9, the OutputModule entry.
constexpr std::string_view kT5 = R"rows(
"dEv " 5/0/02/1;
"vEr " 5/0/02/1;
"bPS " 4/0/00/3;
"LEn " 4/0/00/3;
"PrtY" 4/0/00/3;
"Sbit" 4/0/00/3;
"A.Len" 4/0/00/3;
"Addr" 4/0/00/3;
"r.oe " 1/0/01/4;
"r.oe.s" 1/0/01/4;
)rows";

// Used by type 13. Its hex flags 40 and 80 read as 64 and 128.
constexpr std::string_view kT6 = R"rows(
"rEAd" 6/0/12/1;
"r.Cal" 6/0/03/2;
"rd.rg" 7/0/03/3;
"r.out" 7/0/12/4;
"Set.P" 7/0/03/5;
"r.kEY" 4/0/03/6;
"r.PrG" 4/0/00/7;
"r.StP" 4/0/00/7;
"r.St " 4/0/02/7;
"r-S " 4/0/00/7;
"At  " 4/0/03/5;
"SP.PS" 8/0/40/8;
"t.PS " 4/0/40/8;
"LF.LU" 8/0/80/8;
"SP.LU" 8/0/80/8;
"dEv " 5/0/02/9;
"vEr " 5/0/02/9;
"mod.v" 4/0/02/9;
"bPS " 4/0/00/10;
"LEn " 4/0/00/10;
"PrtY" 4/0/00/10;
"Sbit" 4/0/00/10;
"A.Len" 4/0/00/10;
"Addr" 4/0/00/10;
)rows";

// Shared by types 5 and 14. The flags 12 in the first row is hex and reads as 18.
constexpr std::string_view kT7 = R"rows(
"Pv  " 1/0/12/1;
"SP  " 1/0/04/1;
"LuPV" 1/0/12/1;
"in.t " 2/0/04/2;
"iLU " 2/0/04/2;
"dP  " 3/0/04/2;
"in.L " 1/0/04/2;
"in.H " 1/0/04/2;
"Sqr " 2/0/04/2;
"SH  " 1/0/04/2;
"KU  " 1/0/04/2;
"Fb  " 1/0/04/2;
"inF " 1/0/04/2;
"DiSP" 2/0/00/3;
"rESt" 2/0/00/3;
"SL.L " 1/0/04/4;
"SL.H " 1/0/04/4;
"Cmp " 3/0/04/4;
"HYS " 1/0/04/4;
"don " 2/0/04/4;
"doF " 2/0/04/4;
"ton " 2/0/04/4;
"toF " 2/0/04/4;
"oEr " 2/0/04/4;
"dAC " 2/0/04/4;
"CtL " 2/0/04/4;
"XP  " 1/0/04/4;
"An.L " 1/0/04/4;
"An.H " 1/0/04/4;
"Addr" 4/0/00/5;
"A.LEn" 2/0/00/5;
"bPS " 2/0/00/5;
"APLY" 9/0/00/5;
"N.err" 4/0/00/5;
"VERF" 5/0/02/6;
"VER " 5/0/02/6;
"Dev " 5/0/02/6;
)rows";

constexpr std::string_view kT8 = R"rows(
"Pv  " 1/0/06/1;
"SP  " 1/0/04/1;
"LuPV" 1/0/06/1;
"in.t " 2/0/04/2;
"iLU " 2/0/04/2;
"dP  " 3/0/04/2;
"in.L " 1/0/04/2;
"in.H " 1/0/04/2;
"Sqr " 2/0/04/2;
"SH  " 1/0/04/2;
"KU  " 1/0/04/2;
"Fb  " 1/0/04/2;
"inF " 1/0/04/2;
"DiSP" 2/0/00/3;
"rESt" 2/0/00/3;
"SL.L " 1/0/04/4;
"SL.H " 1/0/04/4;
"Cmp " 3/0/04/4;
"HYS " 1/0/04/4;
"don " 2/0/04/4;
"doF " 2/0/04/4;
"ton " 2/0/04/4;
"toF " 2/0/04/4;
"oEr " 2/0/04/4;
"dAC " 2/0/04/4;
"CtL " 2/0/04/4;
"XP  " 1/0/04/4;
"An.L " 1/0/04/4;
"An.H " 1/0/04/4;
"rESt" 2/0/00/3;
"U-no" 3/0/00/5;
"bPS " 2/0/00/5;
"VERF" 5/0/02/6;
"VER " 5/0/02/6;
"Dev " 5/0/02/6;
)rows";

// Shared by types 23, 24 and 25.
constexpr std::string_view kT9 = R"rows(
"Pv  " 1/0/12/1;
"SP  " 1/0/04/1;
"LuPV" 1/0/12/1;
"in.t " 2/0/04/2;
"iLU " 2/0/04/2;
"dP  " 3/0/04/2;
"dPt " 3/0/04/2;
"in.L " 1/0/04/2;
"in.H " 1/0/04/2;
"Sqr " 2/0/04/2;
"SH  " 1/0/04/2;
"KU  " 1/0/04/2;
"Fb  " 1/0/04/2;
"inF " 1/0/04/2;
"DiSP" 2/0/00/3;
"rESt" 2/0/00/3;
"SL.L " 1/0/04/4;
"SL.H " 1/0/04/4;
"Cmp " 3/0/04/4;
"HYS " 1/0/04/4;
"don " 2/0/04/4;
"doF " 2/0/04/4;
"ton " 2/0/04/4;
"toF " 2/0/04/4;
"oEr " 2/0/04/4;
"dAC " 2/0/04/4;
"CtL " 2/0/04/4;
"XP  " 1/0/04/4;
"An.L " 1/0/04/4;
"An.H " 1/0/04/4;
"Addr" 4/0/00/5;
"A.LEn" 2/0/00/5;
"bPS " 2/0/00/5;
"LEn " 2/0/02/5;
"Sbit" 2/0/02/5;
"PrtY" 2/0/02/5;
"APLY" 9/0/00/5;
"INIT" 3/0/00/5;
"rSdL" 3/0/00/5;
"N.err" 4/0/00/5;
"VER " 5/0/02/6;
"Dev " 5/0/02/6;
"r-L " 3/0/10/7;
"r.oUt" 1/0/10/7;
)rows";

// Shared by types 6 and 15.
constexpr std::string_view kT10 = R"rows(
"Pv  " 1/0/02/1;
"LuPv" 1/0/02/1;
"SP  " 1/0/08/1;
"in.t " 2/0/08/2;
"dP  " 3/0/08/2;
"in.L " 1/0/08/2;
"in.H " 1/0/08/2;
"Sqr " 2/0/08/2;
"SH  " 1/0/08/2;
"KU  " 1/0/08/2;
"inF " 1/0/08/2;
"Fb  " 1/0/08/2;
"rESt" 2/0/00/3;
"SL.L " 1/0/08/4;
"SL.H " 1/0/08/4;
"Cmp " 3/0/08/4;
"HYS " 1/0/08/4;
"don " 2/0/08/4;
"doF " 2/0/08/4;
"ton " 2/0/08/4;
"toF " 2/0/08/4;
"oEr " 2/0/08/4;
"dAC " 2/0/08/4;
"CtL " 2/0/08/4;
"XP  " 1/0/08/4;
"An.L " 1/0/08/4;
"An.H " 1/0/08/4;
"bPS " 2/0/00/5;
"Addr" 4/0/00/5;
"A.LEn" 2/0/00/5;
"APLY" 9/0/00/5;
"N.err" 4/0/00/5;
"VERF" 5/0/02/6;
"VER " 5/0/02/6;
"Dev " 5/0/02/6;
)rows";

constexpr std::string_view kT11 = R"rows(
"Pv  " 1/0/0A/1;
"SP  " 1/0/08/1;
"in.t " 2/0/08/2;
"dP  " 3/0/08/2;
"in.L " 1/0/08/2;
"in.H " 1/0/08/2;
"Sqr " 2/0/08/2;
"SH  " 1/0/08/2;
"KU  " 1/0/08/2;
"inF " 1/0/08/2;
"Fb  " 1/0/08/2;
"rESt" 2/0/00/3;
"SL.L " 1/0/08/4;
"SL.H " 1/0/08/4;
"Cmp " 3/0/08/4;
"HYS " 1/0/08/4;
"don " 2/0/08/4;
"doF " 2/0/08/4;
"ton " 2/0/08/4;
"toF " 2/0/08/4;
"oEr " 2/0/08/4;
"dAC " 2/0/08/4;
"CtL " 2/0/08/4;
"XP  " 1/0/08/4;
"An.L " 1/0/08/4;
"An.H " 1/0/08/4;
"U-no" 4/0/00/5;
"tAdr" 2/0/00/5;
"bPS " 2/0/00/5;
"VERF" 5/0/02/6;
"VER " 5/0/02/6;
"Dev " 5/0/02/6;
)rows";

constexpr std::string_view kT12 = R"rows(
"Pv  " 1/0/02/1;
"SP  " 1/0/08/1;
"in.t " 2/0/08/2;
"dP  " 3/0/08/2;
"dPt " 3/0/08/2;
"in.L " 1/0/08/2;
"in.H " 1/0/08/2;
"Sqr " 2/0/08/2;
"SH  " 1/0/08/2;
"KU  " 1/0/08/2;
"Fb  " 1/0/08/2;
"inF " 1/0/08/2;
"Fb  " 1/0/08/2;
"rESt" 2/0/00/3;
"SL.L " 1/0/08/4;
"SL.H " 1/0/08/4;
"Cmp " 3/0/08/4;
"HYS " 1/0/08/4;
"don " 2/0/08/4;
"doF " 2/0/08/4;
"ton " 2/0/08/4;
"toF " 2/0/08/4;
"oEr " 2/0/08/4;
"dAC " 2/0/08/4;
"CtL " 2/0/08/4;
"XP  " 1/0/08/4;
"An.L " 1/0/08/4;
"An.H " 1/0/08/4;
"Addr" 4/0/00/5;
"A.LEn" 2/0/00/5;
"bPS " 2/0/00/5;
"rSdL" 3/0/00/5;
"APLY" 9/0/00/5;
"N.err" 4/0/00/5;
"LEn " 2/0/00/5;
"Sbit" 2/0/00/5;
"PrtY" 2/0/00/5;
"Dev " 5/0/02/6;
"VER " 5/0/02/6;
)rows";

// Shared by types 7 and 16.
constexpr std::string_view kT13 = R"rows(
"Pv  " 1/0/12/1;
"in.t " 2/0/04/2;
"iLU " 2/0/04/2;
"dP  " 3/0/04/2;
"in.L " 1/0/04/2;
"in.H " 1/0/04/2;
"Sqr " 2/0/04/2;
"SH  " 1/0/04/2;
"KU  " 1/0/04/2;
"Fb  " 1/0/04/2;
"inF " 1/0/04/2;
"rESt" 2/0/00/3;
"bPS " 2/0/00/5;
"A.LEn" 3/0/00/5;
"Addr" 2/0/00/5;
"APLY" 9/0/00/5;
"N.err" 4/0/00/5;
"VERF" 5/0/02/6;
"VER " 5/0/02/6;
"Dev " 5/0/02/6;
)rows";

constexpr std::string_view kT14 = R"rows(
"Pv  " 1/0/06/1;
"LuPV" 1/0/06/1;
"in.t " 2/0/04/2;
"iLU " 2/0/04/2;
"dP  " 3/0/04/2;
"in.L " 1/0/04/2;
"in.H " 1/0/04/2;
"Sqr " 2/0/04/2;
"SH  " 1/0/04/2;
"KU  " 1/0/04/2;
"Fb  " 1/0/04/2;
"inF " 1/0/04/2;
"rESt" 2/0/00/3;
"U-no" 3/0/00/5;
"tAdr" 2/0/00/5;
"bPS " 2/0/00/5;
"VERF" 5/0/02/6;
"Dev " 5/0/02/6;
"VER " 5/0/02/6;
)rows";

// Shared by types 19, 20 and 21.
constexpr std::string_view kT15 = R"rows(
"Pv  " 1/0/12/1;
"LuPV" 1/0/12/1;
"in.t " 2/0/04/2;
"iLU " 2/0/04/2;
"dP  " 3/0/04/2;
"dPt " 3/0/04/2;
"in.L " 1/0/04/2;
"in.H " 1/0/04/2;
"Sqr " 2/0/04/2;
"SH  " 1/0/04/2;
"KU  " 1/0/04/2;
"Fb  " 1/0/04/2;
"inF " 1/0/04/2;
"Fb  " 1/0/04/2;
"rESt" 2/0/00/3;
"Addr" 4/0/00/5;
"A.LEn" 2/0/00/5;
"bPS " 2/0/00/5;
"APLY" 9/0/00/5;
"N.err" 4/0/00/5;
"Addr" 4/0/00/5;
"A.LEn" 2/0/00/5;
"bPS " 2/0/00/5;
"rSdL" 3/0/00/5;
"APLY" 9/0/00/5;
"N.err" 4/0/00/5;
"LEn " 2/0/00/5;
"Sbit" 2/0/00/5;
"PrtY" 2/0/00/5;
"Dev " 5/0/02/6;
"VER " 5/0/02/6;
)rows";

constexpr std::string_view kT16 = R"rows(
"Pv  " 1/0/02/1;
"SP  " 1/0/08/1;
"r-S " 2/0/00/1;
"At  " 2/0/00/1;
"o   " 1/0/00/1;
"in-t" 2/0/00/2;
"dP  " 3/0/00/2;
"in-L" 1/0/00/2;
"in-H" 1/0/00/2;
"SL-L" 1/0/00/2;
"SL-H" 1/0/00/2;
"SH  " 1/0/00/2;
"KU  " 1/0/00/2;
"inF " 1/0/00/2;
"Fb  " 1/0/00/2;
"An-L" 1/0/00/2;
"An-H" 1/0/00/2;
"Ev-1" 2/0/00/2;
"ALt " 3/0/00/2;
"AL-d" 1/0/00/2;
"AL-H" 1/0/00/2;
"orEU" 2/0/00/2;
"CP  " 3/0/00/2;
"vSP " 1/0/08/3;
"cntL" 2/0/00/3;
"HYST" 1/0/00/3;
"onSt" 2/0/00/3;
"onEr" 2/0/00/3;
"P   " 1/0/00/3;
"i   " 1/0/00/3;
"d   " 1/0/00/3;
"db  " 1/0/00/3;
"oL-L" 1/0/00/3;
"oL-H" 1/0/00/3;
"orL " 1/0/00/3;
"mvEr" 1/0/00/3;
"mvSt" 1/0/00/3;
"mdSt" 2/0/00/3;
"XoFF" 1/0/00/3;
"LBA " 4/0/00/3;
"LbAb" 1/0/00/3;
"U-no" 4/0/00/5;
"rSdL" 3/0/00/5;
"tAdr" 2/0/00/5;
"bPS " 2/0/00/5;
"o-Ed" 1/0/00/4;
"o.   " 1/0/00/4;
"VERF" 5/0/02/6;
"VER " 5/0/02/6;
"Dev " 5/0/02/6;
)rows";

constexpr std::string_view kT17 = R"rows(
"Pv  " 1/0/02/1;
"SP  " 1/0/00/1;
"r-S " 2/0/00/1;
"At  " 2/0/00/1;
"o   " 1/0/00/1;
"in-t " 2/0/00/2;
"dPt " 3/0/00/2;
"dP  " 3/0/00/2;
"in-L" 1/0/00/2;
"in-H" 1/0/00/2;
"SL-L" 1/0/00/2;
"SL-H" 1/0/00/2;
"KU  " 1/0/00/2;
"SH  " 1/0/00/2;
"inF " 1/0/00/2;
"Fb  " 1/0/00/2;
"An-L" 1/0/00/2;
"An-H" 1/0/00/2;
"Ev-1" 2/0/00/2;
"Alt " 2/0/00/2;
"Al-d" 1/0/00/2;
"Al-H" 1/0/00/2;
"orEU" 2/0/00/2;
"CP  " 3/0/00/2;
"vSP " 1/0/00/3;
"cntL" 2/0/00/3;
"HYST" 1/0/00/3;
"onSt" 2/0/00/3;
"onEr" 2/0/00/3;
"P   " 1/0/00/3;
"i   " 1/0/00/3;
"d   " 1/0/00/3;
"db  " 1/0/00/3;
"KA  " 1/0/00/3;
"oL-L" 1/0/00/3;
"oL-H" 1/0/00/3;
"orL " 1/0/00/3;
"mvEr" 1/0/00/3;
"mvSt" 1/0/00/3;
"mdSt" 2/0/00/3;
"LBA " 4/0/00/3;
"LbAb" 1/0/00/3;
"Addr" 4/0/00/4;
"rSdL" 3/0/00/4;
"A.LEn" 2/0/00/4;
"bPS " 2/0/00/4;
"LEn " 2/0/02/4;
"Sbit" 2/0/02/4;
"PrtY" 2/0/02/4;
"APLY" 9/0/00/4;
"INIT" 3/0/00/4;
"N.err" 4/0/00/4;
"VER " 5/0/02/4;
"Dev " 5/0/02/4;
"o-Ed" 1/0/00/5;
"o.   " 1/0/00/5;
)rows";

constexpr std::string_view kS1 = R"rows(
0 "Channel" group;
1 "rEAd" r IEEE32 x7 addr+k parent 0;
2 "Calculators" group;
3 "r.Cal" r IEEE32 x8 addr+k parent 2;
4 "Outputs" group;
5 "r.out" r IEEE32 x2 addr+k parent 4;
6 "Objects" group;
7 "r.StP" r U_BYTE x1 parent 6;
8 "r.Cn " r U_INT parent 14;
9 "rtC " r TIME parent 14;
10 "Keys" group;
11 "r.oe " r IEEE32 x7 addr+k parent 10;
12 "Regulators" group;
13 "Set.P" rw IEEE32 x8 addr+k parent 12;
14 "Config" group;
15 "duty" rw U_BYTE parent 14;
16 "t.ava" rw SDOT parent 14;
17 "t.let" rw SDOT parent 14;
18 "n.err" rw U_SHORT parent 14;
19 "Exit" rw U_BYTE parent 14;
20 "dev " r STR parent 14;
21 "ver " r STR parent 14;
22 "SP_day" group count 2;
23 "SP.Lu" rw SDOT indexed parent 22;
24 "SP_night" group count 8;
25 "SP.Lu" rw SDOT indexed parent 24;
26 "Comm" group count 8;
27 "bPS " rw U_SHORT parent 26;
28 "LEn " rw U_SHORT parent 26;
29 "PrtY" rw U_SHORT parent 26;
30 "Sbit" rw U_SHORT parent 26;
31 "A.Len" rw U_SHORT parent 26;
32 "Addr" rw U_SHORT parent 26;
33 "APLY" w U_SHORT parent 26;
34 "IDLE" rw U_BYTE parent 14;
)rows";

// Used by type 27. Rows without xN keep count -1.
constexpr std::string_view kS2 = R"rows(
0 "Channel" group;
1 "PV" r IEEE32 x4 addr+k parent 0;
2 "Config" group;
3 "SP.h" r IEEE32 addr+k parent 2;
4 "SP.w" r IEEE32 addr+k parent 2;
5 "SP.B" r IEEE32 addr+k parent 2;
)rows";

constexpr std::string_view kS3 = R"rows(
0 "Channel" group;
1 "PV" r IEEE32 x3 addr+k parent 0;
2 "Temperature" group;
3 "ShFt" r IEEE32 addr+k parent 2;
4 "t.AL" r IEEE32 addr+k parent 2;
5 "Air" r IEEE32 addr+k parent 2;
6 "rES" r IEEE32 addr+k parent 2;
7 "t.dn" r IEEE32 addr+k parent 2;
)rows";

constexpr std::string_view kS4 = R"rows(
0 "Channel" group;
1 "PV" r IEEE32 x8 addr+k parent 0;
2 "SP" r IEEE32 x8 addr+k parent 0;
)rows";

constexpr std::string_view kS5 = R"rows(
0 "Channel" group;
1 "PV" r IEEE32 x8 addr+k parent 0;
2 "SP.h" r IEEE32 x8 addr+k parent 0;
3 "SP.d" r IEEE32 x8 addr+k parent 0;
)rows";

constexpr std::string_view kS6 = R"rows(
0 "Channel" group;
1 "PV" r IEEE32 x4 addr+k parent 0;
2 "SP.h1" r IEEE32 x4 addr+k parent 0;
3 "SP.d1" r IEEE32 x4 addr+k parent 0;
4 "SP.h2" r IEEE32 x4 addr+k parent 0;
5 "SP.d2" r IEEE32 x4 addr+k parent 0;
)rows";

constexpr std::string_view kS7 = R"rows(
0 "Channel" group;
1 "PV" r IEEE32 x7 addr+k parent 0;
2 "SP.h" r IEEE32 x7 addr+k parent 0;
3 "SP.d" r IEEE32 x7 addr+k parent 0;
)rows";

// Shared by types 33 and 34. Groups here take no parent, so "Parameters" and "Rele" are both
// top-level, and the rows naming parent 1 hang under "Rele".
constexpr std::string_view kS8 = R"rows(
0 "Parameters" group;
1 "Rele" group;
2 "vEr.d" r S_BYTE addr+k parent 0;
3 "StAt" r S_BYTE addr+k parent 0;
4 "PtYP" r S_BYTE addr+k parent 0;
5 "mOdE" r S_BYTE x2 addr+k parent 1;
6 "PV" r IEEE32 x2 addr+k parent 1;
7 "rEL" r S_BYTE addr+k parent 0;
8 "Cur" r S_BYTE addr+k parent 0;
9 "SP" r IEEE32 x2 addr+k parent 1;
10 "SP.w" r IEEE32 x2 addr+k parent 1;
11 "SP.d" r IEEE32 x2 addr+k parent 1;
12 "Sp.d.w" r IEEE32 x2 addr+k parent 1;
13 "Com" r S_BYTE addr+k parent 0;
14 "min.C" r IEEE32 addr+k parent 0;
15 "mAX.C" r IEEE32 addr+k parent 0;
)rows";

// Used by type 35.
constexpr std::string_view kS10 = R"rows(
0 "Parameters" group;
1 "PV.Pr" r IEEE32 addr+k parent 0;
2 "PV.Dr" r IEEE32 addr+k parent 0;
3 "PV.wE" r IEEE32 addr+k parent 0;
4 "PV.Hu" r IEEE32 addr+k parent 0;
)rows";

// Searched in order by simulatedType. Codes run 0 to 35 with no gap or repeat, so each code finds
// exactly one entry. The empty views of types 1 and 2 give tableRows zero rows rather than a
// failure.
constexpr SimulatedType kTypes[] = {
    {0, "DV101", InstrumentKind::TableA, kT1},
    {1, "DV102", InstrumentKind::Counter, {}},
    {2, "DV103", InstrumentKind::Relay, {}},
    {3, "DV104", InstrumentKind::SingleLevel, kT2},
    {4, "DV105", InstrumentKind::TableA, kT3},
    {5, "DV106v15", InstrumentKind::TableB, kT7},
    {6, "DV107v15", InstrumentKind::TableB, kT10},
    {7, "DV108v15", InstrumentKind::TableB, kT13},
    {8, "DV109", InstrumentKind::TableB, kT16},
    {9, "DV110", InstrumentKind::OutputModule, kT5},
    {10, "DV106v13", InstrumentKind::TableB, kT8},
    {11, "DV107v13", InstrumentKind::TableB, kT11},
    {12, "DV108v13", InstrumentKind::TableB, kT14},
    {13, "DV111", InstrumentKind::MultiObject, kT6},
    {14, "DV106v16_18", InstrumentKind::TableB, kT7},
    {15, "DV107v16_18", InstrumentKind::TableB, kT10},
    {16, "DV108v16_18", InstrumentKind::TableB, kT13},
    {17, "DV112", InstrumentKind::Tree, kS1},
    {18, "DV104v2_020", InstrumentKind::TableB, kT17},
    {19, "DV108v20", InstrumentKind::TableB, kT15},
    {20, "DV108v22", InstrumentKind::TableB, kT15},
    {21, "DV108v24", InstrumentKind::TableB, kT15},
    {22, "DV107v24", InstrumentKind::TableB, kT12},
    {23, "DV106v2_020", InstrumentKind::TableB, kT9},
    {24, "DV106v2_022", InstrumentKind::TableB, kT9},
    {25, "DV106v2_024", InstrumentKind::TableB, kT9},
    {26, "DV113", InstrumentKind::TableA, kT4},
    {27, "UX4M - DV114", InstrumentKind::Tree, kS2},
    {28, "UX4M - DV115", InstrumentKind::Tree, kS3},
    {29, "UX4M - DV116", InstrumentKind::Tree, kS4},
    {30, "UX4M - DV117", InstrumentKind::Tree, kS5},
    {31, "UX4M - DV118", InstrumentKind::Tree, kS6},
    {32, "UX4M - DV119", InstrumentKind::Tree, kS7},
    {33, "UX4M - DV120", InstrumentKind::Tree, kS8},
    // Its table has the same rows as the one before.
    {34, "UX4M - DV121", InstrumentKind::Tree, kS8},
    {35, "UX4M - DV123", InstrumentKind::Tree, kS10},
};

// Rows end with ';'; a row's words are separated by blanks, except inside
// the quoted name.
std::vector<std::string_view> rowTexts(std::string_view text) {
  // Only text that ends in a ';' becomes a row, so anything after the last ';' is not returned. A
  // name must not contain ';', since the cut ignores quotes.
  std::vector<std::string_view> rows;
  std::size_t start = 0;
  for (std::size_t end = text.find(';'); end != std::string_view::npos;
       start = end + 1, end = text.find(';', start)) {
    // Leading newlines and blanks are stripped so each row starts at its quote or its index.
    // Blanks just before the ';' stay in the row.
    std::string_view row = text.substr(start, end - start);
    while (!row.empty() && (row.front() == '\n' || row.front() == ' ')) row.remove_prefix(1);
    rows.push_back(row);
  }
  return rows;
}

// The quoted name at the front of `row`, which is moved past it.
std::optional<std::string> quotedName(std::string_view& row) {
  // Fails unless the row starts with '"'. There is no escape, so the name ends at the next quote
  // and may hold blanks, as in "Pv  ".
  if (row.empty() || row.front() != '"') return std::nullopt;
  const auto close = row.find('"', 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string name(row.substr(1, close - 1));
  // Leaves the row at the blank after the closing quote, ready for words.
  row.remove_prefix(close + 1);
  return name;
}

// Splits only at ' '. Runs of blanks give no empty words, so "a  b" yields two words, while tabs
// or newlines stay inside a word.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = std::min(text.find(' ', start), text.size());
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The whole text must be consumed, so "12x" and the empty text both fail. A value beyond int fails
// as out of range, and a leading '-' is accepted.
std::optional<int> number(std::string_view text, int base = 10) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Empty text gives an empty vector. The first row that fails makes the whole result nullopt.
std::optional<std::vector<TableRow>> tableRows(std::string_view text) {
  std::vector<TableRow> rows;
  for (std::string_view row : rowTexts(text)) {
    TableRow out;
    auto name = quotedName(row);
    const auto fields = words(row);
    // After the name exactly one word must remain, so a blank inside the number field rejects the
    // row.
    if (!name || fields.size() != 1) return std::nullopt;
    out.mnemonic = std::move(*name);
    std::vector<std::optional<int>> values;
    std::string_view rest = fields[0];
    // Reads the fields in the order code, kind, flags, group, with flags in hex: "5/0/15/2" gives
    // 5, 0, 21, 2. A missing field leaves rest empty, so number fails on it. Anything after a
    // fourth slash is not looked at.
    for (int base : {10, 10, 16, 10}) {
      const auto slash = std::min(rest.find('/'), rest.size());
      values.push_back(number(rest.substr(0, slash), base));
      rest = slash < rest.size() ? rest.substr(slash + 1) : std::string_view{};
    }
    // All four must read, the fourth included, before the row is kept.
    if (!values[0] || !values[1] || !values[2] || !values[3]) return std::nullopt;
    out.code = *values[0];
    out.kind = *values[1];
    out.flags = *values[2];
    rows.push_back(std::move(out));
  }
  return rows;
}

std::optional<std::vector<TreeRow>> treeRows(std::string_view text) {
  std::vector<TreeRow> rows;
  for (std::string_view row : rowTexts(text)) {
    const auto space = row.find(' ');
    // The leading number must equal the row's position, so rows are numbered 0, 1, 2 with no gap
    // or repeat. An unreadable number gives nullopt, which never equals the position.
    if (space == std::string_view::npos || number(row.substr(0, space)) != int(rows.size()))
      return std::nullopt;
    row.remove_prefix(space + 1);
    TreeRow out;
    auto name = quotedName(row);
    if (!name) return std::nullopt;
    out.name = std::move(*name);
    const auto fields = words(row);
    if (fields.empty()) return std::nullopt;
    std::size_t i = 1;
    // A group accepts only "group" or "group count N", never access, type or parent. Groups in
    // this format therefore always keep parent -1.
    if (fields[0] == "group") {
      out.group = true;
      // "SP_day" group count 2 stores 2 in count. Any other word after "group" fails the size
      // check below.
      if (fields.size() == 3 && fields[1] == "count") {
        const auto count = number(fields[2]);
        if (!count) return std::nullopt;
        out.count = *count;
        i = 3;
      }
      if (i != fields.size()) return std::nullopt;
      rows.push_back(std::move(out));
      continue;
    }
    // Access must be r, w or rw. Writable is true for w and rw.
    if (fields[0] != "r" && fields[0] != "w" && fields[0] != "rw") return std::nullopt;
    out.writable = fields[0] != "r";
    // The word after the access becomes the type with no check on its spelling.
    if (fields.size() < 2) return std::nullopt;
    out.type = std::string(fields[1]);
    for (i = 2; i < fields.size(); ++i) {
      const std::string_view word = fields[i];
      // "x7" sets count to 7. A bare "x" is not matched here and falls to the else as an unknown
      // word.
      if (word.size() > 1 && word.front() == 'x') {
        const auto count = number(word.substr(1));
        if (!count) return std::nullopt;
        out.count = *count;
      } else if (word == "indexed") {
        out.indexed = true;
      } else if (word == "addr+k") {
        out.addressOffset = true;
      } else if (word == "parent" && i + 1 < fields.size()) {
        const auto parent = number(fields[++i]);
        if (!parent || *parent < 0) return std::nullopt;
        out.parent = *parent;
      } else {
        return std::nullopt;
      }
    }
    rows.push_back(std::move(out));
  }
  // A parent may come after its child.
  for (const TreeRow& row : rows)
    if (row.parent >= int(rows.size()) ||
        (row.parent >= 0 && !rows[static_cast<std::size_t>(row.parent)].group))
      return std::nullopt;
  // Reached only when every parent names an existing group row. The check runs after all rows are
  // read because rows 8 and 9 of kS1 name parent 14.
  return rows;
}

// Linear scan of kTypes. The pointer refers to a namespace-scope constant array, so it stays valid
// for the whole run.
const SimulatedType* simulatedType(int code) {
  for (const SimulatedType& type : kTypes)
    if (type.code == code) return &type;
  return nullptr;
}

}  // namespace kelm::sim
