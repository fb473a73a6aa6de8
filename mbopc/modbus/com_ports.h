#pragma once
// The program's table of COM1..COM32: which ports exist on this machine and
// which are already given to a configured line.
#include <mutex>
#include <set>
#include <vector>

namespace kelm::mbopc {

inline constexpr int com_table_size = 32;

struct com_entry {
  int number = 0;  // 1..32
  bool present = false;
  bool free = true;
};

class com_port_table {
 public:
  // Ports in `present` (COM numbers) are marked present; all start free.
  explicit com_port_table(const std::set<int>& present = {});

  // The present ports as the port map and device discovery see them.
  static std::set<int> discover_present();

  // number -1 takes the lowest free entry and sets number to it; any other
  // number takes that entry if it exists and is free.
  bool take_com(int& number);
  void release_com(int number);

  std::vector<com_entry> entries() const;
  std::vector<com_entry> free_entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<com_entry> entries_;
};

// The one table of the program, filled from the port map on first use.
com_port_table& com_ports();

}  // namespace kelm::mbopc
