/*
 * PageFlow is a window-free state machine for the firmware update pages. enter() sets the current
 * page and its button set. next(), back() and cancel() act only when the matching button is on,
 * and each returns a Step that tells the window which worker to start, whether to close, or which
 * message to show. Worker results come back through addressReadFinished() and flashingFinished(),
 * which change the address fields, the format checkbox and the page. While the address is being
 * read, every button is off, so none of next(), back() or cancel() acts until
 * addressReadFinished() turns them back on.
 */
#include "fwupdate/flow/page_flow.h"

#include <algorithm>
#include <charconv>

#include "fwupdate/flow/page_texts.h"
#include "fwupdate/link/errors.h"

namespace kelm::fwupdate {

namespace {

// Turns each octet into decimal text for the address page fields, so 0xC0 becomes "192".
IpFields ipFields(const IpOctets& ip) {
  IpFields fields;
  for (std::size_t i = 0; i < ip.size(); ++i) fields[i] = std::to_string(ip[i]);
  return fields;
}

}  // namespace

// Starts on the welcome page through enter(), so the buttons are already set up there (Next,
// Cancel and Help on).
PageFlow::PageFlow(PlcIni ini, std::optional<std::string> targetVersion)
    : ini_(std::move(ini)), targetVersion_(std::move(targetVersion)) {
  enter(kWelcomePage, false);
}

// Both text pieces carry their own spaces, so with name "CTR-7" and version "2.0" the title is
// "Программа смены прошивки CTR-7 на версию 2.0".
std::string PageFlow::windowTitle() const {
  return text::kTitlePrefix + ini_.controllerName + text::kTitleVersion + ini_.version;
}

std::string PageFlow::welcomeTitle() const {
  return text::kWelcome + ini_.controllerName;
}

// The target-version sentence and its closing "." are added only when the kernel image gave a
// version.
std::string PageFlow::finalText() const {
  std::string s = text::kFinalPrefix + ini_.controllerName + text::kFinalRest;
  if (targetVersion_) s += text::kTargetPrefix + *targetVersion_ + ".";
  return s;
}

// The address page and the jumper page share one context. The final page, and any number outside
// the page range, has none.
std::optional<int> PageFlow::helpContext() const {
  switch (page_) {
    case kWelcomePage:
      return text::kHelpContextWelcome;
    case kPortPage:
      return text::kHelpContextPort;
    case kAddressPage:
    case kJumperPage:
      return text::kHelpContextAddress;
    case kFlashingPage:
      return text::kHelpContextFlashing;
    default:
      return std::nullopt;
  }
}

// Maps the context back to its text. value_or(0) matches no case, so a page without a context gets
// an empty string.
std::string PageFlow::helpText() const {
  switch (helpContext().value_or(0)) {
    case text::kHelpContextWelcome:
      return text::kHelpWelcome;
    case text::kHelpContextPort:
      return text::kHelpPort;
    case text::kHelpContextAddress:
      return text::kHelpAddress;
    case text::kHelpContextFlashing:
      return text::kHelpFlashing;
    default:
      return {};
  }
}

// Empty names are removed before sorting, and the first name is selected. The Next button is
// changed only while the port page shows; enter(kPortPage) reads selected_ itself when that page
// is entered later.
void PageFlow::setPorts(std::vector<std::string> names) {
  names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
  ports_ = sortedPortNames(std::move(names));
  selected_ = ports_.empty() ? -1 : 0;
  if (page_ == kPortPage) buttons_.next = selected_ >= 0;
}

// An index outside the list is ignored and the previous selection stays.
void PageFlow::selectPort(int index) {
  if (index >= 0 && index < static_cast<int>(ports_.size())) selected_ = index;
}

// Returns 0 when nothing is selected, otherwise the number taken from the name ("COM10" gives 10).
// next() refuses to leave the port page on 0.
int PageFlow::portNumber() const {
  return selected_ < 0 ? 0 : portNumberOf(ports_[static_cast<std::size_t>(selected_)]);
}

void PageFlow::setAddress(const MacOctets& mac, const IpFields& ip) {
  mac_ = mac;
  ip_ = ip;
}

// Ignored while the box is disabled, that is, while waiting for the read or after a failed read,
// so formatting stays forced in those states.
void PageFlow::setFormat(bool checked) {
  if (formatEnabled_) formatChecked_ = checked;
}

// Both words are parsed from the PC's file even when the read failed, so the file's IP fills the
// fields in either branch. The MAC is taken only when the read succeeded and the MAC parsed.
void PageFlow::addressReadFinished(bool ok, const std::optional<std::string>& fileText) {
  std::optional<MacOctets> mac = fileText ? parseMacWord(*fileText) : std::nullopt;
  std::optional<IpOctets> ip = fileText ? parseIpWord(*fileText) : std::nullopt;
  if (ok && mac) {
    mac_ = *mac;
    if (ip) ip_ = ipFields(*ip);
    addressStatus_ = text::kAddressRead;
    // After a good read, formatting starts unchecked but the user may still switch it on.
    formatChecked_ = false;
    formatEnabled_ = true;
  } else {
    // Nothing trustworthy came from the controller: its flash disk is
    // formatted, and the user types the address from the label.
    if (ip) ip_ = ipFields(*ip);
    addressStatus_ = text::kAddressNotRead;
    formatChecked_ = true;
    formatEnabled_ = false;
  }
  // Turns back on the buttons that enter(kAddressPage) cleared (Back, Next, Cancel and Help on;
  // Finish off).
  buttons_ = {true, true, true, false, true};
}

// Parses each field as decimal. A field that does not parse, including an empty one, stays 0, and
// values are clamped into 0 to 255, so "300" is written as 255.
std::string PageFlow::addressFileText() const {
  IpOctets ip{};
  for (std::size_t i = 0; i < ip.size(); ++i) {
    int value = 0;
    std::from_chars(ip_[i].data(), ip_[i].data() + ip_[i].size(), value);
    ip[i] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
  }
  return formatAddressFile(mac_, ip);
}

// Each page sets its own complete button set. Entering the address page turns every button off and
// forces formatting until the read finishes. On the jumper page, Back is on only when the page was
// reached by going forward.
void PageFlow::enter(int page, bool goingBack) {
  page_ = page;
  switch (page) {
    case kWelcomePage:
      buttons_ = {false, true, true, false, true};
      break;
    case kPortPage:
      buttons_ = {true, selected_ >= 0, true, false, true};
      break;
    case kAddressPage:
      formatChecked_ = true;
      formatEnabled_ = false;
      addressStatus_ = text::kPleaseWait;
      buttons_ = {};
      break;
    case kJumperPage:
      buttons_ = {!goingBack, true, true, false, true};
      break;
    case kFlashingPage:
      buttons_ = {false, false, true, false, true};
      break;
    case kFinalPage:
      buttons_ = {false, false, false, true, false};
      break;
    default:
      break;
  }
}

// Does nothing while Next is off. A Step with Task::None and a message keeps the current page; the
// window is expected to show that message.
Step PageFlow::next() {
  if (!buttons_.next) return {};
  switch (page_) {
    case kPortPage:
      if (portNumber() <= 0) return {};
      enter(kAddressPage, false);
      return {Task::ReadAddress, {}};
    case kAddressPage:
      // All six MAC fields are checked before any IP field, so with both incomplete, the MAC
      // message is the one reported.
      for (const std::string& octet : mac_) {
        if (octet.empty()) return {Task::None, text::kNoMac};
      }
      for (const std::string& field : ip_) {
        if (field.empty()) return {Task::None, text::kNoIp};
      }
      enter(kJumperPage, false);
      return {};
    case kJumperPage:
      enter(kFlashingPage, false);
      return {Task::Flash, {}};
    default:
      // Covers the welcome-to-port step. The guard keeps next() from moving past the final page.
      if (page_ < kFinalPage) enter(page_ + 1, false);
      return {};
  }
}

// Back is ignored on the welcome page, since there is no earlier page to go to.
Step PageFlow::back() {
  if (!buttons_.back || page_ == kWelcomePage) return {};
  const int to = page_ - 1;
  enter(to, true);
  // Going back onto the address page reads the controller again.
  return {to == kAddressPage ? Task::ReadAddress : Task::None, {}};
}

// On the final page Cancel is off, so this returns an empty Step.
Step PageFlow::cancel() {
  if (!buttons_.cancel) return {};
  // While flashing, "Отмена" stops the worker; the page sequence stays.
  if (page_ == kFlashingPage) return {Task::Abort, {}};
  return {Task::Close, {}};
}

// Any result other than success returns to the welcome page, so a new attempt starts from the
// beginning. A cancelled run shows no message, and every other code shows flashErrorMessage's
// text.
Step PageFlow::flashingFinished(int code) {
  if (code == kSuccess) {
    enter(kFinalPage, false);
    return {};
  }
  enter(kWelcomePage, false);
  if (code == kCancelled) return {};
  return {Task::None, flashErrorMessage(code)};
}

}  // namespace kelm::fwupdate
