/*
 * Linear lookups over the catalogue's lists. Each find returns the position of the first element
 * whose index or id equals the one asked for, or -1, through one shared helper.
 */
#include "cfgstudio/description/catalogue.h"

#include <algorithm>

namespace kelm::cfgstudio::description {
namespace {

// Returns -1 when nothing matches. std::find_if stops at the first match, so a later entry with
// the same index or id is never returned. The iterator distance is narrowed to int.
template <class List, class Match>
int firstPosition(const List& list, Match match) {
  const auto found = std::find_if(list.begin(), list.end(), match);
  return found == list.end() ? -1 : static_cast<int>(found - list.begin());
}

}  // namespace

int ModuleDescription::findReference(int n) const {
  return firstPosition(parameters, [n](const ParameterReference& r) { return r.index == n; });
}

int ParameterDescription::findSymbol(int n) const {
  return firstPosition(symbols, [n](const ParameterSymbol& s) { return s.index == n; });
}

int ModuleCatalogue::findModule(int id) const {
  return firstPosition(modules, [id](const ModuleDescription& m) { return m.id == id; });
}

int ModuleCatalogue::findParameter(int id) const {
  return firstPosition(parameters, [id](const ParameterDescription& p) { return p.id == id; });
}

}  // namespace kelm::cfgstudio::description
