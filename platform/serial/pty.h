#pragma once
// A pseudo-terminal for simulators and tests. The simulator side owns the
// master and keeps a slave descriptor of its own open, so a program under
// test can open, close and reopen the slave path through the ordinary
// termios backend without the master seeing a hang-up in between. Both ends
// start raw: nothing is echoed or translated.
#include <optional>
#include <string>

namespace kelm::serial {

class Pty {
 public:
  // Creates a pty; with `linkPath`, also a symbolic link there pointing at
  // the slave (replacing an old link), so a fixed name survives re-creation.
  // On failure returns nothing and sets *error to errno.
  static std::optional<Pty> create(const std::string& linkPath = {}, int* error = nullptr);

  Pty(Pty&& other) noexcept;
  Pty& operator=(Pty&& other) noexcept;
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty();

  // The master descriptor (blocking, close-on-exec); -1 once closed.
  int master() const { return master_; }
  // The path a program opens: the link when one was asked for, else /dev/pts/N.
  const std::string& path() const { return linkPath_.empty() ? slavePath_ : linkPath_; }
  const std::string& slavePath() const { return slavePath_; }

  // Unplugs the line: closes the master (and the simulator's slave), so the
  // program's port sees the device go away. The link is left in place.
  void closeMaster();

 private:
  Pty() = default;
  void release();

  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::string linkPath_;
};

}  // namespace kelm::serial
