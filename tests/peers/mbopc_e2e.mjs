// mbopc end to end with node-opcua's client: the server polls a libmodbus
// RTU slave on COM1 and the Modbus simulator in ASCII on COM2. The client
// browses, reads, subscribes, sees good values, bad qualities for a silent
// slave and for an exception, writes to both lines and sees the written
// values come back from the slaves.
//   node mbopc_e2e.mjs <endpointUrl> <pkiFolder>
import assert from "node:assert/strict";
import {
  AttributeIds,
  ClientMonitoredItem,
  DataType,
  NodeClass,
  OPCUACertificateManager,
  OPCUAClient,
  StatusCodes,
  TimestampsToReturn,
} from "node-opcua";

const [endpointUrl, pki] = process.argv.slice(2);
const log = (...a) => console.log("mbopc-e2e:", ...a);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const client = OPCUAClient.create({
  endpointMustExist: true,
  connectionStrategy: { maxRetry: 0 },
  clientCertificateManager: new OPCUACertificateManager({ rootFolder: pki, automaticallyAcceptUnknownCertificate: true }),
  keepSessionAlive: false,
});

const items = {
  rtuValue: "COM1/dev1/var1",      // holding 10 of the libmodbus slave
  rtuInput: "COM1/dev1/group1/var2", // input register 3 (0x1003)
  asciiValue: "COM2/dev3/var1",     // holding 20 of simulated slave 3
  refused: "COM2/dev3/var2",        // holding 50: exception 2
  silent: "COM2/dev4/var1",         // slave 4 never answers
};

async function main() {
  await client.connect(endpointUrl);
  const session = await client.createSession();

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

  const subscription = await session.createSubscription2({
    requestedPublishingInterval: 100, requestedLifetimeCount: 200, requestedMaxKeepAliveCount: 10,
    maxNotificationsPerPublish: 0, publishingEnabled: true, priority: 1,
  });
  const latest = new Map();
  for (const item of Object.values(items)) {
    const monitored = ClientMonitoredItem.create(subscription, { nodeId: `ns=1;s=${item}`, attributeId: AttributeIds.Value },
      { samplingInterval: 100, discardOldest: true, queueSize: 10 }, TimestampsToReturn.Both);
    monitored.on("changed", (dv) => latest.set(item, dv));
  }
  const waitUntil = async (what, test, ms = 15000) => {
    const deadline = Date.now() + ms;
    while (!test() && Date.now() < deadline) await sleep(100);
    assert.ok(test(), what);
  };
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
    const deadline = Date.now() + 15000;
    while (!(await badNow(item)) && Date.now() < deadline) await sleep(100);
    assert.ok(await badNow(item), `${item} is bad`);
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
  await session.close();
  await client.disconnect();
  console.log("MBOPC E2E OK");
}

main().catch(async (err) => {
  console.error("MBOPC E2E FAILED:", err);
  try { await client.disconnect(); } catch {}
  process.exit(1);
});
