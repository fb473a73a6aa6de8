#pragma once
// The six pages of the update as a plain model: which page shows, which
// buttons are on, what the address page holds, and what the window must do
// next (start a worker, show a message, close). The window only draws it
// and forwards clicks and worker reports.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "fwupdate/flow/setup_files.h"
#include "fwupdate/link/address_file.h"

namespace kelm::fwupdate {

enum Page : int {
  kWelcomePage = 0,
  kPortPage = 1,
  kAddressPage = 2,
  kJumperPage = 3,
  kFlashingPage = 4,
  kFinalPage = 5,
};

struct ButtonStates {
  bool back = false;
  bool next = false;
  bool cancel = false;
  bool finish = false;
  bool help = false;
  friend bool operator==(const ButtonStates&, const ButtonStates&) = default;
};

// What the window does after a click or a report.
enum class Task { None, ReadAddress, Flash, Abort, Close };

struct Step {
  Task task = Task::None;
  std::string error;  // message for the user ("Ошибка", warning icon), empty: none
};

using IpFields = std::array<std::string, 4>;  // as typed; empty: not filled

class PageFlow {
 public:
  PageFlow(PlcIni ini, std::optional<std::string> targetVersion);

  const PlcIni& ini() const { return ini_; }
  int page() const { return page_; }
  const ButtonStates& buttons() const { return buttons_; }
  std::string windowTitle() const;
  std::string welcomeTitle() const;
  std::string finalText() const;
  // The help context of the current page; nothing on the last page.
  std::optional<int> helpContext() const;
  // What "Справка" shows on the current page; empty when it has none.
  std::string helpText() const;

  void setPorts(std::vector<std::string> names);  // sorted as text, first selected
  const std::vector<std::string>& ports() const { return ports_; }
  void selectPort(int index);
  int selectedPort() const { return selected_; }
  int portNumber() const;

  // Address page.
  const MacOctets& mac() const { return mac_; }
  const IpFields& ip() const { return ip_; }
  void setAddress(const MacOctets& mac, const IpFields& ip);
  bool formatChecked() const { return formatChecked_; }
  bool formatEnabled() const { return formatEnabled_; }
  void setFormat(bool checked);
  const std::string& addressStatus() const { return addressStatus_; }
  // The address read ended; `fileText` is the PC's "data/local_addres.dat"
  // (nothing when it cannot be read).
  void addressReadFinished(bool ok, const std::optional<std::string>& fileText);
  // What page 4 writes into "data/local_addres.dat".
  std::string addressFileText() const;

  Step next();
  Step back();
  Step cancel();
  // The flashing worker reported `code` (1: done).
  Step flashingFinished(int code);

 private:
  void enter(int page, bool goingBack);

  PlcIni ini_;
  std::optional<std::string> targetVersion_;
  int page_ = kWelcomePage;
  ButtonStates buttons_;
  std::vector<std::string> ports_;
  int selected_ = -1;
  MacOctets mac_;
  IpFields ip_;
  bool formatChecked_ = true;
  bool formatEnabled_ = false;
  std::string addressStatus_;
};

}  // namespace kelm::fwupdate
