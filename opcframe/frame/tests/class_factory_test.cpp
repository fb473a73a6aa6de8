/*
 * Tests build a fresh myClassFactory in SetUp, on a live service, with a stop callback that counts
 * its calls. Clients are created and released through CreateInstance, or the factory is locked
 * with LockServer. The tests then check the server count, the running flag, how often the callback
 * fired and what the factory wrote to its log. The server ends when the count falls to zero while
 * running; after that, creation is refused.
 */
#include <gtest/gtest.h>

#include "opcframe/frame/class_factory.h"
#include "opcframe/frame/tests/frame_fixture.h"

namespace kelm::opcframe {
namespace {

using opc::InterfaceId;

class ClassFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = testing::testProfile("factory");
    log_ = log::Log::open(profile_.logName, log::kDebug);
    // A nonzero result from loCreate stops SetUp, so no factory is built without a service.
    ASSERT_EQ(opc::loCreate(service_, opc::Driver{}, 4), 0);
    factory_ = std::make_unique<myClassFactory>(profile_, log_, [this] { ++stopped_; });
    factory_->setService(service_);
    // Out-of-process mode and the running flag are both set so that the last release ends the
    // server, as the tests below expect.
    factory_->setOutOfProcess(true);
    factory_->setRunning(true);
  }
  // Creates one IOPCServer client for the given user. The default empty name shows up in the log
  // as {unknown}.
  std::shared_ptr<opc::Client> create(const char* user = "") {
    std::shared_ptr<opc::Client> c;
    EXPECT_EQ(factory_->CreateInstance(nullptr, InterfaceId::IOPCServer, {0, user}, &c), S_OK);
    return c;
  }

  ServerProfile profile_;
  std::shared_ptr<log::Log> log_;
  std::shared_ptr<opc::Service> service_;
  std::unique_ptr<myClassFactory> factory_;
  int stopped_ = 0;
};

TEST_F(ClassFactoryTest, QueryInterface) {
  opc::ClassFactory* out = nullptr;
  EXPECT_EQ(factory_->QueryInterface(InterfaceId::IUnknown, &out), S_OK);
  EXPECT_EQ(out, factory_.get());
  EXPECT_EQ(factory_->QueryInterface(InterfaceId::IClassFactory, &out), S_OK);
  // A failed query clears the output pointer, so the factory pointer from the previous call does
  // not linger.
  EXPECT_EQ(factory_->QueryInterface(InterfaceId::IOPCServer, &out), opc::E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(factory_->QueryInterface(InterfaceId::IUnknown, nullptr), E_INVALIDARG);
  const std::string log = testing::logText(profile_.logName);
  EXPECT_NE(log.find("myClassFactory::QueryInterface() Ok"), std::string::npos);
  EXPECT_NE(log.find("myClassFactory::QueryInterface() Failed"), std::string::npos);
}

TEST_F(ClassFactoryTest, OneClientCreatedAndReleasedEndsTheServer) {
  auto client = create();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(factory_->serverCount(), 1);
  EXPECT_EQ(client->state(), opc::ClientState::Running);
  EXPECT_EQ(client->reason(), "Finished by client");
  EXPECT_EQ(client->vendor().text, "KELM test OPC server");
  EXPECT_EQ(stopped_, 0);

  client->release();
  EXPECT_EQ(factory_->serverCount(), 0);
  EXPECT_FALSE(factory_->running());
  EXPECT_EQ(stopped_, 1);
  const std::string log = testing::logText(profile_.logName);
  EXPECT_NE(log.find("USER:<{unknown}>"), std::string::npos);
  EXPECT_NE(log.find("myClassFactory::server_count = 1"), std::string::npos);
  // The log must hold both the count-1 entry and the final count-0 entry, which carries the user
  // id.
  EXPECT_NE(log.find("a_server_finished(1)..."), std::string::npos);
  EXPECT_NE(log.find("a_server_finished(0) USERID=<{unknown}>"), std::string::npos);

  // A client arriving after the end is refused.
  std::shared_ptr<opc::Client> late;
  // Nothing sets running again, so the finished factory answers E_FAIL and leaves the count
  // unchanged.
  EXPECT_EQ(factory_->CreateInstance(nullptr, InterfaceId::IOPCServer, {}, &late), E_FAIL);
  EXPECT_EQ(late, nullptr);
  EXPECT_EQ(factory_->serverCount(), 0);
  EXPECT_NE(testing::logText(profile_.logName).find("myClassFactory:: Server already finished"),
            std::string::npos);
}

TEST_F(ClassFactoryTest, TwoClientsEndItOnlyWhenBothLeave) {
  auto a = create("alice");
  auto b = create("bob");
  a.reset();  // dropping the last reference releases the client
  EXPECT_TRUE(factory_->running());
  // Alice's release takes the count from 2 to 1, and the server keeps running. Only Bob's release
  // takes it to 0 and fires the callback once.
  EXPECT_EQ(factory_->serverCount(), 1);
  b.reset();
  EXPECT_FALSE(factory_->running());
  EXPECT_EQ(stopped_, 1);
}

TEST_F(ClassFactoryTest, LockThenUnlockEndsTheServer) {
  // A lock counts like a client: it goes from 0 to 1 on lock and back to 0 on unlock. The unlock
  // then ends the server just as a last release does.
  EXPECT_EQ(factory_->LockServer(true), S_OK);
  EXPECT_EQ(factory_->serverCount(), 1);
  EXPECT_TRUE(factory_->running());
  EXPECT_EQ(factory_->LockServer(false), S_OK);
  EXPECT_FALSE(factory_->running());
  EXPECT_EQ(stopped_, 1);
  EXPECT_NE(testing::logText(profile_.logName).find("myClassFactory::LockServer(1)"),
            std::string::npos);
}

TEST_F(ClassFactoryTest, AnUnmatchedUnlockDoesNotHideTheNextClient) {
  factory_->setOutOfProcess(false);  // in-process: only the server count matters
  // An unlock with no lock leaves the count at 0 instead of going negative, so the next client
  // raises it to 1.
  EXPECT_EQ(factory_->LockServer(false), S_OK);
  EXPECT_EQ(factory_->serverCount(), 0);
  auto c = create();
  EXPECT_EQ(factory_->serverCount(), 1);
  EXPECT_TRUE(factory_->running());
}

TEST_F(ClassFactoryTest, AggregationAndInterfaces) {
  std::shared_ptr<opc::Client> c;
  const int outer = 0;
  // With an outer object only IUnknown may be requested. The refused request leaves the count at
  // 0.
  EXPECT_EQ(factory_->CreateInstance(&outer, InterfaceId::IOPCServer, {}, &c),
            opc::CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory_->serverCount(), 0);
  EXPECT_EQ(factory_->CreateInstance(&outer, InterfaceId::IUnknown, {}, &c), S_OK);
  EXPECT_NE(c, nullptr);
  c.reset();
  // Running is set again so that the next request is not refused as one to a finished server.
  factory_->setRunning(true);
  // A client asked for an interface it lacks is released again.
  EXPECT_EQ(factory_->CreateInstance(nullptr, InterfaceId::IClassFactory, {}, &c),
            opc::E_NOINTERFACE);
  EXPECT_EQ(c, nullptr);
  // The client refused for a missing interface must also be gone from the service itself.
  EXPECT_EQ(opc::loClientCount(*service_), 0u);
}

TEST_F(ClassFactoryTest, FailedClientCreationPerProfile) {
  // Without a service, creation fails with E_FAIL before the count changes.
  factory_->setService(nullptr);
  std::shared_ptr<opc::Client> c;
  EXPECT_EQ(factory_->CreateInstance(nullptr, InterfaceId::IOPCServer, {}, &c), E_FAIL);
  EXPECT_EQ(factory_->serverCount(), 0);

  ServerProfile numbered = testing::testProfile("numbered");
  numbered.numberClients = true;
  // The second profile numbers its clients and returns E_OUTOFMEMORY when creation fails. Ivan's
  // failed attempt still takes #1, so Petr becomes #2.
  numbered.clientCreateFailure = opc::E_OUTOFMEMORY;
  auto log = log::Log::open(numbered.logName, log::kDebug);
  myClassFactory other(numbered, log, {});
  other.setRunning(true);
  EXPECT_EQ(other.CreateInstance(nullptr, InterfaceId::IOPCServer, {0, "ivan"}, &c),
            opc::E_OUTOFMEMORY);
  other.setService(service_);
  other.setRunning(true);
  ASSERT_EQ(other.CreateInstance(nullptr, InterfaceId::IOPCServer, {0, "petr"}, &c), S_OK);
  c.reset();
  const std::string text = testing::logText(numbered.logName);
  EXPECT_NE(text.find("USER:#1 <ivan>"), std::string::npos);
  EXPECT_NE(text.find("USER:#2 <petr>"), std::string::npos);
  EXPECT_NE(text.find("USERID=<#2 petr>"), std::string::npos);
}

}  // namespace
}  // namespace kelm::opcframe
