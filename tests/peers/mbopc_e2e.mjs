// mbopc end to end with node-opcua's client: the server polls a libmodbus
// RTU slave on COM1 and the Modbus simulator in ASCII on COM2. The client
// browses, reads, subscribes, sees good values, bad qualities for a silent
// slave and for an exception, writes to both lines and sees the written
// values come back from the slaves.
//   node mbopc_e2e.mjs <endpointUrl> <pkiFolder>
import assert from "node:assert/strict";
import { AttributeIds, DataType, NodeClass, StatusCodes } from "node-opcua";

import { monitor, runE2e, subscribe, waitUntil } from "./e2e_client.mjs";

const items = {
  rtuValue: "COM1/dev1/var1",      // holding 10 of the libmodbus slave
  rtuInput: "COM1/dev1/group1/var2", // input register 3 (0x1003)
  asciiValue: "COM2/dev3/var1",     // holding 20 of simulated slave 3
  refused: "COM2/dev3/var2",        // holding 50: exception 2
  silent: "COM2/dev4/var1",         // slave 4 never answers
};

runE2e("MBOPC", async ({ session, log }) => {
  // Browse: both ports, their devices, a group.
  const names = async (id) => (await session.browse(id)).references.map((r) => r.browseName.name);
  const ports = await names("ns=1;s=COM1");
  assert.deepEqual(ports.sort(), ["dev1"]);
  assert.deepEqual((await names("ns=1;s=COM2")).sort(), ["dev3", "dev4"]);
  const dev1 = (await session.browse("ns=1;s=COM1/dev1")).references;
  assert.ok(dev1.some((r) => r.nodeClass === NodeClass.Object && r.browseName.name === "group1"), "group1 is a folder");
  const [type] = await session.read([{ nodeId: `ns=1;s=${items.rtuValue}`, attributeId: AttributeIds.DataType }]);
  assert.equal(type.value.value.value, DataType.Int16);
  log("browsed COM1 and COM2");

  const subscription = await subscribe(session);
  const latest = new Map();
  for (const item of Object.values(items)) monitor(subscription, `ns=1;s=${item}`, (dv) => latest.set(item, dv));
  const good = (item) => latest.get(item)?.statusCode.value === StatusCodes.Good.value;
  // A bad value that stays bad sends no new notification: read it to see
  // that the server tried the slave after the start.
  const badNow = async (item) => {
    const [dv] = await session.read([{ nodeId: `ns=1;s=${item}`, attributeId: AttributeIds.Value }], 0);
    return dv.statusCode.value >= StatusCodes.Bad.value && dv.sourceTimestamp > start;
  };
  const value = (item) => latest.get(item)?.value.value;
  const start = new Date();

  await waitUntil("good values from both lines", () => good(items.rtuValue) && good(items.rtuInput) && good(items.asciiValue));
  assert.equal(value(items.rtuValue), 10);
  assert.equal(value(items.rtuInput), 0x1003);
  assert.equal(value(items.asciiValue), 20);
  for (const item of [items.refused, items.silent]) {
    await waitUntil(`${item} is bad`, () => badNow(item));
    assert.ok((latest.get(item)?.statusCode.value ?? 0) >= StatusCodes.Bad.value, `${item} monitored as bad`);
  }
  log("values good from libmodbus (RTU) and the simulator (ASCII); exception and silence bad");

  // Read (not only subscribe).
  const [read] = await session.read([{ nodeId: `ns=1;s=${items.asciiValue}`, attributeId: AttributeIds.Value }]);
  assert.equal(read.value.value, 20);

  // Writes reach the slaves; the next reads bring the values back.
  for (const [item, written] of [[items.rtuValue, -1234], [items.asciiValue, 777]]) {
    const status = await session.write({ nodeId: `ns=1;s=${item}`, attributeId: AttributeIds.Value,
      value: { value: { dataType: DataType.Int16, value: written } } });
    assert.equal(status.value, 0, `${item}: ${status.toString()}`);
    await waitUntil(`${item} reads back ${written}`, () => value(item) === written);
  }
  log("writes seen back from both slaves");

  await subscription.terminate();
});
