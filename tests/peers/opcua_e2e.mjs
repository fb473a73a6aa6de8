// End-to-end check of the toolkit's OPC UA endpoint with node-opcua's client:
// connect, browse from Objects to the items, read the attributes of items of
// every VARIANT type, write, subscribe to changes pushed through the toolkit,
// see bad qualities as status codes, delete the subscription and close.
//   node opcua_e2e.mjs <endpointUrl> <pkiFolder>
import assert from "node:assert/strict";
import {
  AttributeIds,
  ClientMonitoredItem,
  DataType,
  NodeClass,
  StatusCodes,
  TimestampsToReturn,
  VariantArrayType,
} from "node-opcua";

import { createClient, sleep } from "./e2e_client.mjs";

const [endpointUrl, pki] = process.argv.slice(2);
const log = (...a) => console.log("e2e:", ...a);

const client = createClient(pki);

const expectedTypes = {
  I1: [DataType.SByte, -5, -6],
  UI1: [DataType.Byte, 200, 201],
  I2: [DataType.Int16, -300, -301],
  UI2: [DataType.UInt16, 60000, 60001],
  I4: [DataType.Int32, -70000, -70001],
  UI4: [DataType.UInt32, 4000000000, 4000000001],
  I8: [DataType.Int64, -5000000000000n, -2n],
  UI8: [DataType.UInt64, 9000000000000000000n, 7n],
  INT: [DataType.Int32, -12, -13],
  UINT: [DataType.UInt32, 12, 13],
  R4: [DataType.Float, 1.5, 2.5],
  R8: [DataType.Double, 2.25, 3.75],
  BOOL: [DataType.Boolean, true, false],
  BSTR: [DataType.String, "Привет", "Пока"],
};

const qualities = {
  Bad: StatusCodes.Bad,
  ConfigError: StatusCodes.BadConfigurationError,
  NotConnected: StatusCodes.BadNotConnected,
  DeviceFailure: StatusCodes.BadDeviceFailure,
  SensorFailure: StatusCodes.BadSensorFailure,
  LastKnown: StatusCodes.Bad,
  CommFailure: StatusCodes.BadNoCommunication,
  OutOfService: StatusCodes.BadOutOfService,
};

// node-opcua keeps 64-bit integers as [high, low] pairs of 32-bit words.
function plain(dataType, value) {
  if (dataType === DataType.Int64 || dataType === DataType.UInt64) {
    const v = (BigInt(value[0] >>> 0) << 32n) | BigInt(value[1] >>> 0);
    return dataType === DataType.Int64 ? BigInt.asIntN(64, v) : v;
  }
  return value;
}

function wire(dataType, value) {
  if (typeof value !== "bigint") return value;
  const u = BigInt.asUintN(64, value);
  return [Number(u >> 32n), Number(u & 0xffffffffn)];
}

async function main() {
  await client.connect(endpointUrl);
  log("connected");
  const session = await client.createSession();
  log("session created");

  const ns = await session.read({ nodeId: "i=2255", attributeId: AttributeIds.Value });
  assert.equal(ns.statusCode.value, 0);
  assert.equal(ns.value.value.length, 2);
  const state = await session.read({ nodeId: "i=2259", attributeId: AttributeIds.Value });
  assert.equal(state.value.value, 0, "ServerStatus.State is Running");

  // Browse Objects -> Types -> items.
  const objects = await session.browse("i=85");
  assert.equal(objects.statusCode.value, 0);
  const names = objects.references.map((r) => r.browseName.toString());
  log("Objects:", names.join(", "));
  assert.ok(names.includes("Server"));
  const typesRef = objects.references.find((r) => r.browseName.name === "Types" && r.nodeId.namespace === 1);
  assert.ok(typesRef, "folder Types under Objects");
  assert.equal(typesRef.nodeClass, NodeClass.Object);
  const types = await session.browse(typesRef.nodeId.toString());
  const itemNames = types.references.map((r) => r.browseName.name).sort();
  assert.deepEqual(itemNames, Object.keys(expectedTypes).sort());
  for (const r of types.references) assert.equal(r.nodeClass, NodeClass.Variable);

  // Attributes of items of every VARIANT type.
  const attrs = [AttributeIds.NodeClass, AttributeIds.BrowseName, AttributeIds.DisplayName,
    AttributeIds.DataType, AttributeIds.AccessLevel, AttributeIds.UserAccessLevel,
    AttributeIds.ValueRank, AttributeIds.Value];
  for (const [name, [dataType, initial]] of Object.entries(expectedTypes)) {
    const nodeId = `ns=1;s=Types/${name}`;
    const dv = await session.read(attrs.map((attributeId) => ({ nodeId, attributeId })));
    assert.equal(dv[0].value.value, NodeClass.Variable, name);
    assert.equal(dv[1].value.value.name, name);
    assert.equal(dv[2].value.value.text, name);
    assert.equal(dv[3].value.value.value, dataType, `${name} DataType`);
    assert.equal(dv[4].value.value, 3, `${name} AccessLevel`);
    assert.equal(dv[6].value.value, -1);
    assert.equal(dv[7].statusCode.value, 0);
    assert.equal(dv[7].value.dataType, dataType, `${name} value type`);
    assert.deepEqual(plain(dataType, dv[7].value.value), initial, `${name} value`);
    assert.ok(dv[7].sourceTimestamp instanceof Date);
  }
  log("attributes of", Object.keys(expectedTypes).length, "types ok");

  // Writes reach the toolkit and read back.
  for (const [name, [dataType, , written]] of Object.entries(expectedTypes)) {
    const nodeId = `ns=1;s=Types/${name}`;
    const status = await session.write({ nodeId, attributeId: AttributeIds.Value, value: { value: { dataType, arrayType: VariantArrayType.Scalar, value: wire(dataType, written) } } });
    assert.equal(status.value, 0, `write ${name}: ${status.toString()}`);
    const back = await session.read({ nodeId, attributeId: AttributeIds.Value });
    assert.deepEqual(plain(dataType, back.value.value), written, `read back ${name}`);
  }
  const ro = await session.write({ nodeId: "ns=1;s=Line1/Dev16/Temp", attributeId: AttributeIds.Value, value: { value: { dataType: DataType.Float, value: 1 } } });
  assert.equal(ro.value, StatusCodes.BadNotWritable.value);
  const unknown = await session.read({ nodeId: "ns=1;s=No/Such/Item", attributeId: AttributeIds.Value });
  assert.equal(unknown.statusCode.value, StatusCodes.BadNodeIdUnknown.value);
  log("writes ok");

  // Bad qualities are status codes; the value is kept.
  for (const [name, code] of Object.entries(qualities)) {
    const dv = await session.read({ nodeId: `ns=1;s=Quality/${name}`, attributeId: AttributeIds.Value });
    assert.equal(dv.statusCode.value, code.value, `quality ${name}: ${dv.statusCode.toString()}`);
    assert.equal(typeof dv.value.value, "number", `value kept for ${name}`);
  }
  log("qualities ok");

  // Subscription: changes pushed through the toolkit and a write.
  const subscription = await session.createSubscription2({
    requestedPublishingInterval: 100, requestedLifetimeCount: 100, requestedMaxKeepAliveCount: 10,
    maxNotificationsPerPublish: 0, publishingEnabled: true, priority: 1,
  });
  const temp = [];
  const r8 = [];
  const tempItem = ClientMonitoredItem.create(subscription, { nodeId: "ns=1;s=Line1/Dev16/Temp", attributeId: AttributeIds.Value },
    { samplingInterval: 50, discardOldest: true, queueSize: 10 }, TimestampsToReturn.Both);
  tempItem.on("changed", (dv) => temp.push(dv.value.value));
  const r8Item = ClientMonitoredItem.create(subscription, { nodeId: "ns=1;s=Types/R8", attributeId: AttributeIds.Value },
    { samplingInterval: 50, discardOldest: true, queueSize: 10 }, TimestampsToReturn.Both);
  r8Item.on("changed", (dv) => r8.push(dv.value.value));
  const badItem = ClientMonitoredItem.create(subscription, { nodeId: "ns=1;s=Quality/NotConnected", attributeId: AttributeIds.Value },
    { samplingInterval: 50, queueSize: 1 }, TimestampsToReturn.Both);
  let badStatus = null;
  badItem.on("changed", (dv) => { badStatus = dv.statusCode.value; });
  const deadline = Date.now() + 5000;
  while (temp.length < 4 && Date.now() < deadline) await sleep(50);
  assert.ok(temp.length >= 4, `Temp changes seen: ${temp.length}`);
  for (let i = 1; i < temp.length; ++i) assert.ok(temp[i] > temp[i - 1], `Temp rises with each push: ${temp}`);
  await session.write({ nodeId: "ns=1;s=Types/R8", attributeId: AttributeIds.Value, value: { value: { dataType: DataType.Double, value: 42.5 } } });
  const writeDeadline = Date.now() + 3000;
  while (!r8.includes(42.5) && Date.now() < writeDeadline) await sleep(50);
  assert.ok(r8.includes(42.5), `written value arrives as a change: ${r8}`);
  assert.equal(badStatus, StatusCodes.BadNotConnected.value);
  log("subscription ok:", temp.length, "Temp changes");

  await subscription.terminate();
  log("subscription deleted");
  await session.close();
  await client.disconnect();
  log("closed");
  console.log("E2E OK");
}

main().catch(async (err) => {
  console.error("E2E FAILED:", err);
  try { await client.disconnect(); } catch {}
  process.exit(1);
});
