// The page sequence without a window: plc.ini, the target version marker,
// the port list, the address page after a good and a failed read, the
// checks of "Вперед >", and the flashing page's reports.
#include "fwupdate/flow/page_flow.h"

#include <gtest/gtest.h>

#include "fwupdate/flow/page_texts.h"
#include "fwupdate/link/errors.h"

namespace kelm::fwupdate {
namespace {

// The key before "=" can be any text, CR LF endings are removed, and text with only one line is
// refused.
TEST(PlcIni, KeysDroppedAndBlanksTrimmed) {
  auto ini = parsePlcIni("anything = CTR 720 \r\nver=2.4.1\r\n");
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->controllerName, "CTR 720");
  EXPECT_EQ(ini->version, "2.4.1");
  EXPECT_EQ(parsePlcIni("name=only one line"), std::nullopt);
}

TEST(TargetVersion, MarkerBlankAndEndOfFile) {
  using namespace std::string_literals;
  // The stray bytes and the extra 'T' before "Target" are skipped, and the three spaces before the
  // version are passed over.
  EXPECT_EQ(findTargetVersion("\x01\x02TTarget version   3.1.7 rest"s), "3.1.7");
  EXPECT_EQ(findTargetVersion("no marker here"), std::nullopt);
  // The file ends before the version's closing blank.
  EXPECT_EQ(findTargetVersion("Target version 3.1.7"), std::nullopt);
}

// The empty name is dropped before sorting. The first entry "COM1" is selected, giving 1, and
// index 1 is "COM10", giving 10.
TEST(Ports, SortedAsTextAndNumberAfterThreeCharacters) {
  PageFlow flow({"CTR", "1.0"}, std::nullopt);
  flow.setPorts({"COM2", "COM10", "COM1", ""});
  EXPECT_EQ(flow.ports(), (std::vector<std::string>{"COM1", "COM10", "COM2"}));
  EXPECT_EQ(flow.portNumber(), 1);
  flow.selectPort(1);
  EXPECT_EQ(flow.portNumber(), 10);
}

class Flow : public ::testing::Test {
 protected:
  // With one port present, Next is already on when the port page is entered.
  Flow() : flow({"CTR-7", "2.0"}, std::string("3.1")) { flow.setPorts({"COM3"}); }
  // The first next() goes from the welcome page to the port page, and the second starts the
  // address read.
  void toAddressPage() {
    flow.next();
    ASSERT_EQ(flow.next().task, Task::ReadAddress);
    ASSERT_EQ(flow.page(), kAddressPage);
  }
  PageFlow flow;
};

// The target version "3.1" adds the sentence to the final text; a flow without one must not
// mention target at all.
TEST_F(Flow, TitlesAndFinalText) {
  EXPECT_EQ(flow.windowTitle(), "Программа смены прошивки CTR-7 на версию 2.0");
  EXPECT_EQ(flow.welcomeTitle(), "Вас приветствует программа обновления прошивки CTR-7");
  EXPECT_NE(flow.finalText().find("требуется target версии не ниже № 3.1."), std::string::npos);
  PageFlow plain({"CTR-7", "2.0"}, std::nullopt);
  EXPECT_EQ(plain.finalText().find("target"), std::string::npos);
}

// While the read runs, every button is off. The IP bytes C0 A8 00 01 from the file appear as the
// decimal fields "192", "168", "0", "1".
TEST_F(Flow, AddressPageWaitsThenShowsWhatWasRead) {
  toAddressPage();
  EXPECT_EQ(flow.buttons(), ButtonStates{});
  EXPECT_EQ(flow.addressStatus(), text::kPleaseWait);
  EXPECT_TRUE(flow.formatChecked());
  EXPECT_FALSE(flow.formatEnabled());
  flow.addressReadFinished(true, "EMAC=00:11:22:33:44:55\r\nIP=C0:A8:00:01\r\n");
  EXPECT_EQ(flow.mac(), (MacOctets{"00", "11", "22", "33", "44", "55"}));
  EXPECT_EQ(flow.ip(), (IpFields{"192", "168", "0", "1"}));
  EXPECT_FALSE(flow.formatChecked());
  EXPECT_TRUE(flow.formatEnabled());
  EXPECT_EQ(flow.addressStatus(), text::kAddressRead);
  EXPECT_TRUE(flow.buttons().next);
}

// The bad MAC makes the read count as failed, yet the file's IP 0A:00:00:02 still fills the fields
// as "10", "0", "0", "2".
TEST_F(Flow, FailedReadForcesFormattingAndKeepsTheShippedIp) {
  toAddressPage();
  flow.addressReadFinished(false, "EMAC=bad\r\nIP=0A:00:00:02\r\n");
  EXPECT_TRUE(flow.formatChecked());
  EXPECT_FALSE(flow.formatEnabled());
  flow.setFormat(false);  // the box is disabled: no effect
  EXPECT_TRUE(flow.formatChecked());
  EXPECT_EQ(flow.ip(), (IpFields{"10", "0", "0", "2"}));
  EXPECT_EQ(flow.addressStatus(), text::kAddressNotRead);
  // "Вперед >" checks the MAC first, then the IP.
  EXPECT_EQ(flow.next().error, text::kNoMac);
  // Only the third IP field is empty, so the MAC check passes and the IP message comes back while
  // the page stays put.
  flow.setAddress({"0", "1", "2", "3", "4", "5"}, {"10", "0", "", "2"});
  EXPECT_EQ(flow.next().error, text::kNoIp);
  EXPECT_EQ(flow.page(), kAddressPage);
  flow.setAddress({"0", "1", "2", "3", "4", "5"}, {"10", "0", "0", "2"});
  EXPECT_EQ(flow.next().error, "");
  EXPECT_EQ(flow.page(), kJumperPage);
  // The single-digit MAC fields come out as two digits, and the decimal IP fields come out as hex
  // bytes.
  EXPECT_EQ(flow.addressFileText(), "EMAC=00:01:02:03:04:05\r\nIP=0A:00:00:02\r\n");
}

// One worker report: the code sent to flashingFinished(), the page expected afterwards and the
// expected message.
struct Report {
  int code;
  int page;
  const char* message;
};

class FlashReports : public Flow, public ::testing::WithParamInterface<Report> {};

// Reaches the flashing page through a good read, the jumper page and the Flash task. Cancel there
// only asks for Abort and leaves the page, so the later report alone decides where the flow ends.
TEST_P(FlashReports, EndOnTheRightPageWithTheRightMessage) {
  toAddressPage();
  flow.addressReadFinished(true, "EMAC=00:11:22:33:44:55\r\nIP=C0:A8:00:01\r\n");
  flow.next();
  ASSERT_EQ(flow.next().task, Task::Flash);
  EXPECT_EQ(flow.buttons(), (ButtonStates{false, false, true, false, true}));
  EXPECT_EQ(flow.cancel().task, Task::Abort);
  EXPECT_EQ(flow.page(), kFlashingPage);
  const Step s = flow.flashingFinished(GetParam().code);
  EXPECT_EQ(flow.page(), GetParam().page);
  EXPECT_EQ(s.error, GetParam().message);
}

// Success goes to the final page. Cancellation goes back to the welcome page with no message, and
// each failure code goes back with its own message.
INSTANTIATE_TEST_SUITE_P(
    Table, FlashReports,
    ::testing::Values(Report{kSuccess, kFinalPage, ""}, Report{kCancelled, kWelcomePage, ""},
                      Report{kNoAnswer, kWelcomePage, "Контроллер не отвечает!"},
                      Report{kPortNotOpened, kWelcomePage, "Не удалось открыть com порт!"},
                      Report{kTooManyNaks, kWelcomePage, "Возникли ошибки, попробуйте еще раз."}));

// "Справка" on every page: its context number, its text, and whether the
// button is on (off while the address is read and on the last page).
TEST_F(Flow, HelpByPage) {
  struct Help {
    int page;
    std::optional<int> context;
    std::string text;
    bool button;
  };
  // Records page, help context, help text and the Help button after each step, so the whole
  // sequence is compared at once below.
  std::vector<Help> seen;
  auto note = [&] {
    seen.push_back({flow.page(), flow.helpContext(), flow.helpText(), flow.buttons().help});
  };
  note();
  flow.next();
  note();
  flow.next();
  note();  // the address is being read
  flow.addressReadFinished(true, "EMAC=00:11:22:33:44:55\r\nIP=C0:A8:00:01\r\n");
  note();
  flow.next();
  note();
  flow.next();
  note();
  flow.flashingFinished(kSuccess);
  note();
  // Help is off only while the address is read, because entering that page clears every button,
  // and on the final page, whose button set leaves it off.
  const std::vector<Help> expected = {
      {kWelcomePage, 2002, text::kHelpWelcome, true},
      {kPortPage, 2003, text::kHelpPort, true},
      {kAddressPage, 2000, text::kHelpAddress, false},
      {kAddressPage, 2000, text::kHelpAddress, true},
      {kJumperPage, 2000, text::kHelpAddress, true},
      {kFlashingPage, 2001, text::kHelpFlashing, true},
      {kFinalPage, std::nullopt, "", false},
  };
  // Checking the size first keeps the indexed loop below within both vectors.
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Tags each failure with the step index, since several steps share a page.
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].page, expected[i].page);
    EXPECT_EQ(seen[i].context, expected[i].context);
    EXPECT_EQ(seen[i].text, expected[i].text);
    EXPECT_EQ(seen[i].button, expected[i].button);
  }
}

// After a good read, the jumper page is reached going forward, so Back is on. Going back re-enters
// the address page, which clears its state again and asks for a new read.
TEST_F(Flow, BackFromTheJumperPageReadsTheAddressAgain) {
  toAddressPage();
  flow.addressReadFinished(true, "EMAC=00:11:22:33:44:55\r\nIP=C0:A8:00:01\r\n");
  flow.next();
  EXPECT_TRUE(flow.buttons().back);
  EXPECT_EQ(flow.back().task, Task::ReadAddress);  // the address page reads again
  EXPECT_EQ(flow.page(), kAddressPage);
}

}  // namespace
}  // namespace kelm::fwupdate
