#pragma once
// Reads everything left in a stream into a string. The copy goes through the
// stream buffer in one call rather than character by character through
// istreambuf_iterator, which GCC 12's optimiser follows into the buffer's
// pointers and reports as a possible null dereference.
#include <istream>
#include <sstream>
#include <string>

namespace kelm::text {

inline std::string readAll(std::istream& in) {
  std::ostringstream out;
  // An empty stream sets failbit on `out`; the result is then "".
  out << in.rdbuf();
  return std::move(out).str();
}

}  // namespace kelm::text
