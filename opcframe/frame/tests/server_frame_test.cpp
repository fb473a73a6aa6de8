/*
 * Drives ServerFrame from the outside with RecordingHooks, a FakePrompt and a FrameEnvironment,
 * and checks what the frame shows, logs and calls. The tests cover a refused second instance,
 * server mode serving a client until its release, LockServer, the port exclusion question, the
 * late thread start order, a shutdown that waits for a slow poll thread, the toolkit log, start
 * failures, per-mode instance names and a poll thread that cannot be created. Tests that need the
 * frame alive start it through RunningFrame, poll its state with waitUntil and end it with
 * waitDone. Order checks compare positions in hooks.noted().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "opcframe/frame/tests/frame_fixture.h"
#include "platform/sysobj/instance_lock.h"
#include "platform/ui/fake_prompt.h"
#include "tests/support/wait_until.h"

namespace kelm::opcframe {
namespace {

using namespace std::chrono_literals;
using kelm::testing::kGenerousDeadline;
using kelm::testing::waitUntil;
using testing::RecordingHooks;
using testing::RunningFrame;

// The base environment for most tests; tests that assert on every line's port result raise
// portCheckDelay to kGenerousDeadline.
FrameEnvironment environment() {
  FrameEnvironment env;
  env.programPath = "/opt/kelm/bin/test";
  env.portCheckDelay = 50ms;
  return env;
}

// Asks the factory for an IOPCServer client with `user` as the caller's user name; a result other
// than S_OK fails the test but still returns the pointer.
std::shared_ptr<opc::Client> connect(opc::ClassFactory& factory, const char* user = "") {
  std::shared_ptr<opc::Client> client;
  EXPECT_EQ(factory.CreateInstance(nullptr, opc::InterfaceId::IOPCServer, {0, user}, &client),
            S_OK);
  return client;
}

TEST(ServerFrame, ASecondStartIsRefusedAStartRightAfterTheFirstEndedIsNot) {
  const ServerProfile profile = testing::testProfile("second");
  // Holding the instance lock here makes the frame's run below meet an instance that already
  // exists.
  auto first = sysobj::InstanceLock::tryAcquire(profile.instanceName);
  ASSERT_TRUE(first.has_value());
  {
    RecordingHooks hooks;
    ui::FakePrompt prompt;
    ServerFrame frame(profile, hooks, prompt, environment());
    // A refused start still ends with exit code 0.
    EXPECT_EQ(frame.run(""), 0);
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_EQ(prompt.messages()[0].text, profile.secondInstanceText);
    EXPECT_EQ(prompt.messages()[0].caption, "Ошибка");
    EXPECT_EQ(prompt.messages()[0].icon, ui::Icon::Error);
    EXPECT_TRUE(hooks.noted().empty());  // ended before loading anything
  }

  // The first instance ends while the second is in its retry, which is long
  // enough here that the ending thread surely runs within it, even on a busy
  // machine.
  ServerProfile patient = profile;
  // The retry gets 2s while the ending thread frees the lock after 30ms, so the lock comes free
  // inside the retry.
  patient.instanceRetry = 2s;
  std::thread ending([&] {
    std::this_thread::sleep_for(30ms);
    // Resetting the optional releases the first instance's lock.
    first.reset();
  });
  RecordingHooks hooks;
  ui::FakePrompt prompt;
  ServerFrame frame(patient, hooks, prompt, environment());
  EXPECT_EQ(frame.run(""), 0);
  ending.join();
  ASSERT_EQ(prompt.messages().size(), 1u);
  // Without -Embedding the frame goes to configuration mode, whose text is the only message shown.
  EXPECT_EQ(prompt.messages()[0].text, profile.configurationModeText);  // configuration mode ran
  EXPECT_EQ(hooks.noted(), std::vector<std::string>{"load"});
}

TEST(ServerFrame, ServerModeServesClientsAndEndsWithTheLastOne) {
  const ServerProfile profile = testing::testProfile("serve");
  RecordingHooks hooks;
  // Two lines, 0 and 3, give the events "poll 0" and "poll 3" and two running poll bodies.
  hooks.lines = {0, 3};
  ui::FakePrompt prompt;
  // The frame waits for every thread to report its port before it goes on,
  // however late a loaded machine runs them.
  FrameEnvironment env = environment();
  env.portCheckDelay = kGenerousDeadline;
  ServerFrame frame(profile, hooks, prompt, env);
  RunningFrame running(frame, "-Embedding");
  // run goes on in RunningFrame, so the test polls until server mode is reached.
  ASSERT_TRUE(waitUntil([&] { return frame.serverMode(); }));
  ASSERT_NE(hooks.factory, nullptr);
  EXPECT_TRUE(frame.serviceReady());
  EXPECT_TRUE(frame.running());
  EXPECT_TRUE(frame.lineSlot(0));
  EXPECT_TRUE(frame.lineSlot(3));
  EXPECT_TRUE(waitUntil([&] { return hooks.bodiesRunning == 2; }));

  // Threads first, then the service and tags, then the class object.
  auto events = hooks.noted();
  // Gives the position of an event in `events`, or events.size() when it is absent, so a missing
  // event sorts last; it captures `events` by reference, so reassigning it at 127 changes what
  // later calls search.
  const auto at = [&](const std::string& e) {
    return std::find(events.begin(), events.end(), e) - events.begin();
  };
  EXPECT_LT(at("poll 0"), at("tags"));
  EXPECT_LT(at("poll 3"), at("tags"));
  EXPECT_LT(at("tags"), at("register"));

  auto client = connect(*hooks.factory, "operator");
  opc::ItemInfo info;
  // STATUS/ACTIVE is the frame's own status item, whose tag the frame reports through statusTag().
  ASSERT_EQ(client->lookup("STATUS/ACTIVE", info), S_OK);
  EXPECT_EQ(info.tag, frame.statusTag());
  std::vector<opc::TagValue> values;
  const opc::TagIndex status[] = {info.tag};
  ASSERT_EQ(client->read(status, {}, values), S_OK);
  EXPECT_EQ(values[0].value, Variant::boolean(true));
  EXPECT_EQ(values[0].quality, opc::kQualityGood);
  ASSERT_EQ(client->lookup("Com1/PV", info), S_OK);

  // Writing 0 stops polling; the item itself still reads 1.
  std::vector<HRESULT> errors;
  const Variant off[] = {Variant::i4(0)};
  // An i4 0 written to the status tag turns polling off; the read after it shows the cached
  // boolean is still true.
  ASSERT_EQ(client->write(status, off, errors), S_OK);
  EXPECT_FALSE(frame.pollingEnabled());
  values.clear();
  client->read(status, {}, values);
  EXPECT_EQ(values[0].value, Variant::boolean(true));
  // Activating the status tag is seen by the frame as statusActive().
  ASSERT_EQ(client->activate(status), S_OK);
  EXPECT_TRUE(frame.statusActive());

  // While a client is held the frame keeps running, so a 20ms wait times out.
  EXPECT_FALSE(running.waitDone(20ms));
  // Releasing the last client ends server mode and run returns.
  client->release();
  ASSERT_TRUE(running.waitDone(kGenerousDeadline));
  EXPECT_EQ(running.exitCode(), 0);
  EXPECT_FALSE(frame.running());
  EXPECT_EQ(hooks.bodiesRunning, 0);  // poll threads stopped and joined
  events = hooks.noted();
  // The class object is revoked before the lines are released.
  EXPECT_LT(at("revoke"), at("release lines"));
  EXPECT_TRUE(prompt.messages().empty());
  // The instance is free again.
  EXPECT_TRUE(sysobj::InstanceLock::tryAcquire(profile.instanceName).has_value());
  // The program log gets the start switch, the daemon notice and the service create and delete
  // lines.
  const std::string log = testing::logText(profile.logName);
  EXPECT_NE(log.find("WinMain(-Embedding) invoked..."), std::string::npos);
  EXPECT_NE(log.find("Running as DAEMON"), std::string::npos);
  EXPECT_NE(log.find("loCreate()=0"), std::string::npos);
  EXPECT_NE(log.find("loDelete("), std::string::npos);
}

TEST(ServerFrame, LockServerThenUnlockEndsServerMode) {
  const ServerProfile profile = testing::testProfile("lock");
  RecordingHooks hooks;
  ui::FakePrompt prompt;
  ServerFrame frame(profile, hooks, prompt, environment());
  RunningFrame running(frame, "/c -Embedding");
  ASSERT_TRUE(waitUntil([&] { return frame.serverMode(); }));
  // LockServer(true) keeps the server up with no client; the matching unlock lets it end.
  hooks.factory->LockServer(true);
  EXPECT_FALSE(running.waitDone(20ms));
  hooks.factory->LockServer(false);
  ASSERT_TRUE(running.waitDone(kGenerousDeadline));
  // The ending sets the frame's stop event.
  EXPECT_TRUE(frame.stopEvent().isSet());
  EXPECT_EQ(testing::logText(profile.logName).find("Running as DAEMON"), std::string::npos);
}

TEST(ServerFrame, AFailedPortIsOfferedForExclusionOnce) {
  const ServerProfile profile = testing::testProfile("ports");
  RecordingHooks hooks;
  hooks.lines = {0, 2, 5};
  hooks.failingLines = {2, 5};
  ui::FakePrompt prompt;
  prompt.queueAnswer(ui::Answer::Yes);
  prompt.queueAnswer(ui::Answer::No);
  // Every line tells how its port went, however long a loaded machine takes.
  FrameEnvironment env = environment();
  env.portCheckDelay = kGenerousDeadline;
  ServerFrame frame(profile, hooks, prompt, env);
  RunningFrame running(frame, "-Embedding");
  ASSERT_TRUE(waitUntil([&] { return frame.serverMode(); }));
  EXPECT_TRUE(frame.lineSlot(0));
  EXPECT_FALSE(frame.lineSlot(2));
  // A copy of the messages shown so far, so the checks below see a fixed list.
  const auto shown = prompt.messages();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "Ошибка открытия порта COM3:. Исключить этот порт из активных?");
  EXPECT_EQ(shown[0].caption, "Ошибка выполнения");
  EXPECT_EQ(shown[0].buttons, ui::Buttons::YesNo);
  EXPECT_EQ(shown[1].text, "Ошибка открытия порта COM6:. Исключить этот порт из активных?");
  EXPECT_EQ(hooks.excluded, std::vector<int>{2});  // only the line answered Yes
  // With no client held, quit is what ends server mode here.
  frame.quit();
  ASSERT_TRUE(running.waitDone(kGenerousDeadline));
}

TEST(ServerFrame, ServersThatStartThreadsAfterRegistration) {
  ServerProfile profile = testing::testProfile("late");
  // Threads start after the class object is registered, a failed line raises no question and no
  // stop event is used.
  profile.order = StartOrder::ThreadsAfterRegistration;
  profile.askToExcludeFailedLines = false;
  profile.stopEvent = false;
  RecordingHooks hooks;
  hooks.lines = {1};
  hooks.failingLines = {1};
  ui::FakePrompt prompt;
  ServerFrame frame(profile, hooks, prompt, environment());
  RunningFrame running(frame, "-Embedding");
  ASSERT_TRUE(waitUntil([&] { return frame.serverMode(); }));
  // The failing line's slot is cleared some time after server mode begins, so the test waits for
  // it.
  ASSERT_TRUE(waitUntil([&] { return !frame.lineSlot(1); }));
  auto events = hooks.noted();
  const auto at = [&](const std::string& e) {
    return std::find(events.begin(), events.end(), e) - events.begin();
  };
  // In this order registration comes before the line's poll event.
  EXPECT_LT(at("register"), at("poll 1"));
  EXPECT_TRUE(prompt.messages().empty());  // no exclusion question

  hooks.factory->LockServer(true);
  hooks.factory->LockServer(false);
  ASSERT_TRUE(running.waitDone(kGenerousDeadline));
}

// A poll thread that is slow to stop is waited for: nothing it uses is
// released while it still runs.
TEST(ServerFrame, ShutdownWaitsForASlowPollThreadBeforeReleasingItsLines) {
  // pollLine ends only after a stop was asked for and `release` was set, and releaseLines records
  // whether that body had already ended.
  struct SlowHooks : RecordingHooks {
    sysobj::Event release{sysobj::Event::Reset::Manual};
    std::atomic<bool> bodyEnded{false};
    std::atomic<bool> bodyEndedAtRelease{false};
    void pollLine(PollLine& line) override {
      while (!line.stopping()) line.stopEvent().waitFor(10ms);
      release.waitFor(kelm::testing::kGenerousDeadline);
      bodyEnded = true;
    }
    void releaseLines() override { bodyEndedAtRelease = bodyEnded.load(); }
  };
  const ServerProfile profile = testing::testProfile("slowstop");
  SlowHooks hooks;
  hooks.lines = {0};
  ui::FakePrompt prompt;
  FrameEnvironment env = environment();
  env.threadStopGrace = 0ms;
  ServerFrame frame(profile, hooks, prompt, env);
  RunningFrame running(frame, "-Embedding");
  ASSERT_TRUE(kelm::testing::waitUntil([&] { return frame.serverMode(); }));
  frame.quit();
  ASSERT_TRUE(kelm::testing::waitUntil([&] {
    return testing::logText(profile.logName).find("poll thread of line 0 did not stop in time") !=
           std::string::npos;
  }));
  hooks.release.set();
  ASSERT_TRUE(running.waitDone(kGenerousDeadline));
  // releaseLines saw the body already ended, so the frame waited for the thread before releasing
  // its lines.
  EXPECT_TRUE(hooks.bodyEndedAtRelease);
}

// The toolkit writes its own lines (service, clients) into the toolkit log,
// not into the program's log, from the start of server mode to its end.
TEST(ServerFrame, TheToolkitsOwnLinesReachTheToolkitLog) {
  ServerProfile profile = testing::testProfile("kitlog");
  // A separate toolkit log name lets the test tell the toolkit's lines from the program's.
  profile.toolkitLogName = "TEST-kitlog-toolkit";
  RecordingHooks hooks;
  hooks.lines = {0};
  ui::FakePrompt prompt;
  ServerFrame frame(profile, hooks, prompt, environment());
  {
    RunningFrame running(frame, "-Embedding");
    ASSERT_TRUE(kelm::testing::waitUntil([&] { return frame.serverMode(); }));
    auto client = connect(*hooks.factory, "operator");
    client->release();
    frame.quit();
    ASSERT_TRUE(running.waitDone(kGenerousDeadline));
  }
  const std::string kit = testing::logText(profile.toolkitLogName);
  const std::string own = testing::logText(profile.logName);
  // Each toolkit line must appear in the toolkit log and in no line of the program log.
  for (const char* line : {"loCreate: service for ", "client 1 created (user \"operator\")",
                           "client 1 released", "loServiceDestroy: 0 clients shut down"}) {
    EXPECT_NE(kit.find(line), std::string::npos) << line << "\n" << kit;
    EXPECT_EQ(own.find(line), std::string::npos) << line;
  }
}

TEST(ServerFrame, StartFailuresEndTheProgramWithNothingRegistered) {
  // addTags and registers set what the hooks return; box is the only message the case expects.
  struct Case {
    const char* name;
    bool addTags;
    bool registers;
    const char* box;
  };
  const Case cases[] = {
      {"tagsfail", false, true, "Ошибка при вызове driver_init() . Выход..."},
      {"regclassfail", true, false, "Ошибка при вызове CoRegisterClassObject(). Выход..."},
  };
  for (const Case& c : cases) {
    const ServerProfile profile = testing::testProfile(c.name);
    RecordingHooks hooks;
    hooks.lines = {0};
    hooks.addTagsResult = c.addTags;
    hooks.registerResult = c.registers;
    ui::FakePrompt prompt;
    ServerFrame frame(profile, hooks, prompt, environment());
    // A failed start ends run with exit code 1.
    EXPECT_EQ(frame.run("-Embedding"), 1) << c.name;
    ASSERT_EQ(prompt.messages().size(), 1u) << c.name;
    EXPECT_EQ(prompt.messages()[0].text, c.box);
    // No class factory was left in the hooks and no service remains.
    EXPECT_EQ(hooks.factory, nullptr);
    EXPECT_EQ(hooks.bodiesRunning, 0);  // the poll thread was stopped
    EXPECT_EQ(frame.service(), nullptr);
    EXPECT_FALSE(frame.serverMode());
  }
}

TEST(ServerFrame, PerModeInstancesLetAWindowAndAServerRunTogether) {
  ServerProfile profile = testing::testProfile("permode");
  // The server uses its own instance name, so the window's lock held under instanceName does not
  // refuse it; with Words syntax the upper-case -EMBEDDING still enters server mode.
  profile.serverInstanceName = "KELM.TEST.permode.SERVER.STARTED";
  profile.switches = SwitchSyntax::Words;
  profile.registerBeforeInstanceCheck = true;
  auto window = sysobj::InstanceLock::tryAcquire(profile.instanceName);
  ASSERT_TRUE(window.has_value());

  RecordingHooks hooks;
  ui::FakePrompt prompt;
  ServerFrame frame(profile, hooks, prompt, environment());
  RunningFrame running(frame, "-EMBEDDING");
  ASSERT_TRUE(waitUntil([&] { return frame.serverMode(); }));
  frame.quit();
  ASSERT_TRUE(running.waitDone(kGenerousDeadline));
  EXPECT_TRUE(prompt.messages().empty());
}

}  // namespace
}  // namespace kelm::opcframe

namespace kelm::opcframe {
namespace {

TEST(ServerFrame, APollThreadThatCannotBeCreatedEndsTheStart) {
  const ServerProfile profile = testing::testProfile("nothread");
  testing::RecordingHooks hooks;
  hooks.lines = {0, 4};
  ui::FakePrompt prompt;
  FrameEnvironment env;
  env.programPath = "/opt/kelm/bin/test";
  int started = 0;
  env.startThread = [&](std::function<void()> body) {
    if (++started == 2) throw std::system_error(EAGAIN, std::generic_category());
    return std::thread(std::move(body));
  };
  ServerFrame frame(profile, hooks, prompt, env);
  EXPECT_EQ(frame.run("-Embedding"), 1);
  ASSERT_EQ(prompt.messages().size(), 1u);
  EXPECT_EQ(prompt.messages()[0].text, "Не проинициализирвана нитка опроса направления 5!");
  // The thread that was made never ran its body and was stopped; no service, no class object.
  EXPECT_EQ(hooks.noted(), (std::vector<std::string>{"load", "release lines"}));
  EXPECT_EQ(frame.service(), nullptr);
  // The thread failure is written to the program log.
  EXPECT_NE(testing::logText(profile.logName).find("_beginthread() FAILED:"), std::string::npos);
}

}  // namespace
}  // namespace kelm::opcframe
