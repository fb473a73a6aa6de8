#pragma once
// The instrument types the simulator can put on its bus and the parameter
// rows each one answers, kept in the simulator's own form: a type's rows
// are text, read into rows here when an instrument is built.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::sim {

enum class InstrumentKind {
  TableA,        // 0, 4, 26
  Counter,       // 1
  Relay,         // 2
  SingleLevel,   // 3
  TableB,        // 5..8, 10..12, 14..16, 18..25
  OutputModule,  // 9
  MultiObject,   // 13
  Tree,          // 17, 27..35
};

struct SimulatedType {
  int code;
  std::string_view label;  // the name the instrument gives itself
  InstrumentKind kind;
  std::string_view rows;  // empty for the counter and the timer relay
};

// nullptr for a type code the simulator does not know.
const SimulatedType* simulatedType(int code);

struct TableRow {
  std::string mnemonic;  // as sent on the bus, blanks kept
  int code = 0;
  int kind = 0;
  int flags = 0;
};

struct TreeRow {
  std::string name;
  bool group = false;
  bool writable = false;
  std::string type;  // "IEEE32", "SDOT", ... (empty for a group)
  int count = -1;    // instances (-1: one without number); a group: index it gives
  bool indexed = false;
  bool addressOffset = false;
  int parent = -1;
};

// The rows of a type's text; nothing when a row does not read.
std::optional<std::vector<TableRow>> tableRows(std::string_view text);
std::optional<std::vector<TreeRow>> treeRows(std::string_view text);

}  // namespace kelm::sim
