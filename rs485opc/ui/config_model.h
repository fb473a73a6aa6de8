#pragma once
// The configuration window without its widgets: the tabs (one per COM port
// that can be opened, or every port when the user asks for all), the
// controls of the selected line, its instrument rows with the address
// rules, and saving, export and import of the whole configuration.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rs485opc/config/driver_config.h"

namespace kelm::rs485 {

// Whether port COMn (1-based) is available: in configuration mode, whether
// it opens for exclusive use; in server mode, whether its poll thread runs.
using PortProbe = std::function<bool(int number)>;

// One instrument row of the grid.
struct GridRow {
  int adrType = 0;  // 0 = 8-bit, 1 = 11-bit
  int adr = 0;
  int devType = 0;
  friend bool operator==(const GridRow&, const GridRow&) = default;
};

// The values of a line's controls. Combo boxes hold their item index.
struct LineForm {
  bool used = false;
  int speed = 0;
  int dataBits = 0;  // 0 = "7", 1 = "8"
  int parity = 0;
  int stopBits = 0;
  int period = 1000;
  int waitTime = 10;
  int restarts = 2;
  int transmCtrl = 0;
  bool auto485 = false;
  bool listen = false;
  bool isRadio = false;
  int addTimeout = 0;
  std::vector<GridRow> rows;
};

// A numeric control: its valid range and the step of its spin buttons.
struct SpinRange {
  int low;
  int high;
  int step;
};
inline constexpr SpinRange kPeriodRange{10, 3600000, 125};
inline constexpr SpinRange kWaitTimeRange{0, 300, 10};
inline constexpr SpinRange kRestartsRange{0, 5, 1};
inline constexpr SpinRange kAddTimeoutRange{0, 3000, 1};

// The type codes in the order the name column offers them.
extern const int kNameOrder[36];

struct PortTab {
  int line = 0;  // 0-based: COM1 is line 0
  bool available = false;
  std::string title;  // "COM3:" or "COM3:(нет)"
};

class ConfigModel {
 public:
  ConfigModel(_DriverCfg cfg, PortProbe probe, bool serverMode = false);

  bool serverMode() const { return serverMode_; }
  const _DriverCfg& config() const { return cfg_; }

  // Probes every port and lists the tabs again; the current tab is the
  // first one, loaded into the form (no tab: the form is left empty).
  // Returns the used lines whose ports are not available and were not
  // reported before (configuration mode only): the window asks whether to
  // drop each of them.
  std::vector<int> rebuildTabs();
  const std::vector<PortTab>& tabs() const { return tabs_; }
  int currentTab() const { return current_; }
  // Stores the current tab, then loads the one at `index`. false when the
  // current tab's values are not valid (the tab stays).
  bool selectTab(int index);

  // The controls of the current tab; the window writes every change here.
  LineForm& form() { return form_; }
  const LineForm& form() const { return form_; }

  // Enabling rules of the line controls.
  bool lineControlsEnabled() const { return !serverMode_ && form_.used; }
  bool transmCtrlEnabled() const { return lineControlsEnabled() && !form_.auto485; }
  bool addTimeoutEnabled() const { return lineControlsEnabled() && form_.isRadio; }

  // Grid edits: nullptr when the value was taken, otherwise the warning to
  // show (the row keeps its old value).
  const char* setAddress(int row, std::string_view text);
  const char* setAddressType(int row, int adrType);
  const char* setDevType(int row, int code);
  // Adds an instrument at the first free address 0, 8, 16, ...; nullptr or
  // the warning.
  const char* addRow();
  void deleteRow(int row);

  // Validates the form and copies it into the current line: settings, then
  // the rows into slots 0, 1, ... and every other slot empty.
  bool storeTab();
  // A used line whose frame (8 data bits with parity and two stop bits, or
  // 7 data bits without parity and one stop bit) does not suit an
  // instrument on it.
  bool hasIncompatibleLine() const;
  // Whether the configuration differs from the one saved last.
  bool changed() const { return cfg_ != saved_; }

  void setShowAllPorts(bool on) { cfg_.showAllPorts = on ? 1 : 0; }
  // Clears the line's "used" flag; the caller saves.
  void excludeLine(int line);
  // Saves to the registry; false with a reason.
  bool save(std::string& reason);

  // The ".oxw" file. Export writes the configuration with the current
  // tab's edits; a successful import replaces the configuration and
  // rebuilds the tabs (returning what rebuildTabs returns).
  bool exportTo(const std::string& path, std::string& reason);
  std::optional<std::vector<int>> importFrom(const std::string& path, std::string& reason);

 private:
  void loadForm();
  bool formValid() const;
  // Warning for row `row` (-1: a new row) holding `dev`, or nullptr.
  const char* checkRow(int row, const GridRow& dev) const;
  // Whether addresses adr..adr+span-1 meet another row than `row`.
  bool conflicts(int row, int adr, int span) const;

  _DriverCfg cfg_;
  _DriverCfg saved_;
  PortProbe probe_;
  bool serverMode_;
  std::vector<PortTab> tabs_;
  int current_ = -1;
  LineForm form_;
  std::set<int> reported_;  // lines already offered for exclusion
};

}  // namespace kelm::rs485
