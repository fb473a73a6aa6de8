// rs485opc end to end with node-opcua's client: the server polls simulated
// instruments on a pty; the client browses the line, subscribes to an item
// of every instrument, sees good values (and a bad quality for an address
// where nobody answers), writes a value that the instrument then reports,
// and switches polling off and on through "Status/active".
//   node rs485_e2e.mjs <endpointUrl> <pkiFolder> <silentDevice> <writableItem>
import assert from "node:assert/strict";
import { AttributeIds, DataType, NodeClass, StatusCodes } from "node-opcua";

import { monitor, runE2e, sleep, subscribe, waitUntil } from "./e2e_client.mjs";

const numeric = new Set([DataType.Double, DataType.Float, DataType.Int32, DataType.UInt32,
  DataType.Int16, DataType.UInt16, DataType.Byte, DataType.SByte]);

// The first readable numeric variables below a node, depth first.
async function numericVariables(session, nodeId, wanted, found = []) {
  const children = await session.browse(nodeId);
  for (const r of children.references) {
    if (found.length >= wanted) break;
    const id = r.nodeId.toString();
    if (r.nodeClass === NodeClass.Variable) {
      const [type, access] = await session.read([
        { nodeId: id, attributeId: AttributeIds.DataType },
        { nodeId: id, attributeId: AttributeIds.AccessLevel }]);
      if (numeric.has(type.value.value.value) && (access.value.value & 1)) found.push({ id, access: access.value.value });
    } else {
      await numericVariables(session, id, wanted, found);
    }
  }
  return found;
}

runE2e("RS485", async ({ session, args: [silentDevice, writableItem], log }) => {
  const line = await session.browse("ns=1;s=Com1");
  const devices = line.references.map((r) => r.nodeId.toString());
  log("devices:", devices.length);
  assert.ok(devices.length >= 7, `devices under Com1: ${devices}`);

  // Values polled from here on count; a constant value (the counter's) is
  // notified only once, so its first notification must not be missed.
  const startTime = new Date();
  const subscription = await subscribe(session);
  const latest = new Map();
  let changes = 0;
  const watched = [];
  for (const device of devices) {
    const variables = await numericVariables(session, device, 2);
    assert.ok(variables.length > 0, `a numeric item on ${device}`);
    for (const v of variables) {
      watched.push({ device, ...v });
      monitor(subscription, v.id, (dv) => { latest.set(v.id, dv); ++changes; });
    }
  }
  {
    const id = `ns=1;s=${writableItem}`;
    watched.push({ device: id, id, access: 3 });
    monitor(subscription, id, (dv) => { latest.set(id, dv); ++changes; });
  }
  log("monitored items:", watched.length);

  // Every answering instrument delivers good values; the silent address goes bad.
  const goodDevices = () => new Set(watched.filter((w) => devices.includes(w.device) && latest.get(w.id)?.statusCode.value === 0 &&
    latest.get(w.id).sourceTimestamp > startTime).map((w) => w.device));
  const answering = devices.filter((d) => !d.includes(silentDevice));
  await waitUntil(`good values from ${answering}`, () => answering.every((d) => goodDevices().has(d)));
  const silent = watched.filter((w) => w.device.includes(silentDevice));
  assert.ok(silent.length > 0, "the silent instrument is monitored");
  await waitUntil("a bad quality on the silent instrument",
    () => silent.every((w) => StatusCodes.Bad.value <= (latest.get(w.id)?.statusCode.value ?? 0)));
  log("values good from", goodDevices().size, "instruments, the silent one bad");

  // A client write reaches the instrument: the polled value follows it.
  const writable = watched[watched.length - 1];
  await waitUntil(`a good value of ${writable.id}`, () => latest.get(writable.id)?.statusCode.value === 0);
  log("before the write:", writable.id, "=", latest.get(writable.id)?.value.value);
  const status = await session.write({ nodeId: writable.id, attributeId: AttributeIds.Value,
    value: { value: { dataType: DataType.Double, value: 12.5 } } });
  assert.equal(status.value, 0, status.toString());
  const near = () => Math.abs(latest.get(writable.id).value.value - 12.5) <= 5.5;
  await waitUntil(`${writable.id} follows the write`, near);
  log("write seen back from the instrument:", writable.id);

  // "Status/active" off: no more exchanges, so the moving values stand still.
  const setActive = (on) => session.write({ nodeId: "ns=1;s=Status/active", attributeId: AttributeIds.Value,
    value: { value: { dataType: DataType.Boolean, value: on } } });
  assert.equal((await setActive(false)).value, 0);
  // The cycle running when polling went off ends and its changes arrive:
  // wait until a whole second passed without one (at most 30 s).
  const settle = Date.now() + 30000;
  for (let seen = -1; seen !== changes && Date.now() < settle;) {
    seen = changes;
    await sleep(1000);
  }
  const before = changes;
  await sleep(2000);
  assert.equal(changes, before, "no changes while polling is off");
  assert.equal((await setActive(true)).value, 0);
  await waitUntil("changes again once polling is on", () => changes > before);
  log("Status/active stops and restarts polling");

  await subscription.terminate();
});
