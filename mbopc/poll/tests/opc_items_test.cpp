/*
 * Tests opc_items through a real toolkit service and client built on the polling fixture. The
 * cases cover items by path and access, activation counting and port resume, the out-of-service
 * case, and how writes are routed. serve builds the items after start has prepared the tree and
 * registers them. It then replaces the fixture's poller with one whose publish hook feeds the
 * toolkit cache, so reads see polled values.
 */
#include "mbopc/poll/opc_items.h"

#include <gtest/gtest.h>

#include "mbopc/poll/tests/poll_fixture.h"
#include "opcframe/toolkit/client.h"

namespace kelm::mbopc::test {
namespace {

// The tree as the toolkit's items, with a client that activates, reads
// and writes them.
class OpcItemsTest : public PollFixture {
 protected:
  void serve(bool port_started) {
    items = std::make_unique<opc_items>(root, log);
    opc::Driver driver = items->driver();
    // Makes lookup ignore case, which the lookup of "com1/DEV1/var1" relies on.
    driver.flags = opc::kDriverIgnoreCase;
    ASSERT_EQ(opc::loCreate(service, driver, items->item_count() + 1), 0);
    ASSERT_TRUE(items->add_tags(*service));
    // Set after add_tags, which does not look at started; activate and write do.
    port->started = port_started;
    items->on_port_activated = [this](ser_port&) { ++resumes; };
    items->write_now = [this](modbus_variable& v) { written_now.push_back(v.path()); };
    poller = std::make_unique<port_poller>(
        *port, log, clock,
        poll_hooks{[] { return true; }, [this](modbus_variable& v) { items->publish(v); }});
    ASSERT_EQ(opc::loClientCreate_agg(*service, nullptr, &client, {3, 2, 1, "test"}, {}, {}), 0);
  }

  opc::TagIndex tag(const std::string& item) {
    opc::ItemInfo info;
    EXPECT_EQ(client->lookup(item, info), S_OK) << item;
    return info.tag;
  }

  opc::TagValue read(opc::TagIndex t) {
    std::vector<opc::TagValue> out;
    client->read(std::span(&t, 1), {}, out);
    return out.at(0);
  }

  void TearDown() override {
    // The client is released before its service is destroyed.
    if (client) client->release();
    if (service) opc::loServiceDestroy(*service);
  }

  std::unique_ptr<opc_items> items;
  std::shared_ptr<opc::Service> service;
  std::shared_ptr<opc::Client> client;
  int resumes = 0;
  std::vector<std::string> written_now;
};

TEST_F(OpcItemsTest, ItemsAreTheVariablesWithRightsByPath) {
  modbus_device* d = add_device(1);
  add_variable(d, type_short, 3, 0);
  add_variable(d, type_short, -1, 0);  // no functions: no item
  auto* group = d->add_child(make_node("modbusVarGroup"));
  group->set_name("group1");
  add_variable(group, type_float, 4, 2, 16, 2);
  start("slave=1", false);
  serve(true);
  // Two of the three variables have access; the group variable's read function 4 and write
  // function 16 make it read-write.
  EXPECT_EQ(port->item_count, 2);
  opc::ItemInfo info;
  ASSERT_EQ(client->lookup("COM1/dev1/group1/var1", info), S_OK);
  EXPECT_EQ(info.access, opc::kAccessReadWrite);
  EXPECT_EQ(info.canonicalType, VT_R4);
  ASSERT_EQ(client->lookup("com1/DEV1/var1", info), S_OK);
  EXPECT_EQ(info.access, opc::kAccessRead);
  EXPECT_NE(client->lookup("COM1/dev1/var2", info), S_OK);
}

TEST_F(OpcItemsTest, ActivationCountsAndResumesThePortOnce) {
  modbus_device* d = add_device(1);
  modbus_variable* a = add_variable(d, type_short, 3, 0);
  add_variable(d, type_short, 3, 1);
  start("slave=1", false);
  serve(true);
  const opc::TagIndex tags[] = {tag("COM1/dev1/var1"), tag("COM1/dev1/var2")};
  client->activate(tags);
  EXPECT_EQ(d->active_variables, 2);
  EXPECT_EQ(a->active, 1);
  // Two activations on one port resume it only once.
  EXPECT_EQ(resumes, 1);
  poller->run_cycle();
  // The cycle reads both active variables, and this poller publishes them to the toolkit cache.
  EXPECT_EQ(read(tags[1]).value, Variant::i2(1));
  EXPECT_EQ(read(tags[1]).quality, opc::kQualityGood);
  client->deactivate(std::span(tags, 1));
  EXPECT_EQ(d->active_variables, 1);
  EXPECT_EQ(a->active, 0);
}

TEST_F(OpcItemsTest, PortThatDidNotStartPublishesOutOfService) {
  modbus_device* d = add_device(1);
  add_variable(d, type_short, 3, 0, 6, 0);
  start("slave=1", false);
  serve(false);
  const opc::TagIndex t = tag("COM1/dev1/var1");
  client->activate(std::span(&t, 1));
  // activate published OutOfService itself and counted nothing, so the device stays at zero and no
  // resume happens.
  EXPECT_EQ(read(t).quality, opc::kQualityOutOfService);
  EXPECT_EQ(d->active_variables, 0);
  EXPECT_EQ(resumes, 0);
  // A write has nobody to wait for: it is sent at once.
  std::vector<HRESULT> errors;
  const Variant value = Variant::i4(5);
  // The tag is in active_ even though the port did not start, so write accepts it and, with
  // nothing polling, hands it to write_now.
  EXPECT_EQ(client->write(std::span(&t, 1), std::span(&value, 1), errors), S_OK);
  EXPECT_EQ(written_now, std::vector<std::string>{"COM1/dev1/var1"});
}

TEST_F(OpcItemsTest, WritesReachActiveVariablesOnly) {
  modbus_device* d = add_device(1);
  modbus_variable* rw = add_variable(d, type_short, 3, 0, 6, 0);
  modbus_variable* wo = add_variable(d, type_long, -1, 0, 16, 8);
  start("slave=1", false);
  serve(true);
  const opc::TagIndex t_rw = tag("COM1/dev1/var1");
  const opc::TagIndex t_wo = tag("COM1/dev1/var2");
  std::vector<HRESULT> errors;
  const Variant value = Variant::i4(300);
  client->write(std::span(&t_rw, 1), std::span(&value, 1), errors);
  EXPECT_EQ(errors.at(0), E_INVALIDARG);  // not active
  const opc::TagIndex both[] = {t_rw, t_wo};
  client->activate(both);
  const Variant values[] = {Variant::i4(300), Variant::bstr("123456")};
  // "123456" converts to the long 123456, which is 0x0001E240, and after the cycle it lands high
  // word first in holding 8 and 9.
  EXPECT_EQ(client->write(both, values, errors), S_OK);
  EXPECT_TRUE(rw->write_pending);
  EXPECT_EQ(rw->pending_value, Variant::i2(300));
  // A variable nobody can read shows the written value at once.
  EXPECT_EQ(read(t_wo).value, Variant::i4(123456));
  poller->run_cycle();
  EXPECT_EQ(sim->model().holding[0], 300);
  EXPECT_EQ(sim->model().holding[8], 0x0001);
  EXPECT_EQ(sim->model().holding[9], 0xE240);
  EXPECT_FALSE(wo->write_pending);
  const Variant too_big = Variant::i4(70000);
  client->write(std::span(&t_rw, 1), std::span(&too_big, 1), errors);
  // 70000 exceeds a short's range, so put_opc_value rejects it.
  EXPECT_EQ(errors.at(0), DISP_E_TYPEMISMATCH);
}

}  // namespace
}  // namespace kelm::mbopc::test
