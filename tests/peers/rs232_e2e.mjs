// rs232opc end to end with node-opcua's client: the server polls two
// simulated UX-4 adapters (every channel type, one silent instrument) and
// the client checks the tags of every family, the qualities of the silent
// channel, a write to a DV302 that the instrument then reports back, and
// "Status/active" stopping and restarting the polls. The values expected
// here are the simulator's, set up by rs232opc_node_e2e_test.cpp.
//   node rs232_e2e.mjs <endpointUrl> <pkiFolder>
import assert from "node:assert/strict";
import { AttributeIds, DataType, StatusCodes } from "node-opcua";

import { monitor, runE2e, sleep, subscribe, waitUntil } from "./e2e_client.mjs";

// item, value (null: only the status counts), status.
const Good = StatusCodes.Good;
const NotConnected = StatusCodes.BadNotConnected;
const SensorFailure = StatusCodes.BadSensorFailure;
const expected = [
  ["Com1/DV123(ch=1)/Tprod", 1600, Good],
  ["Com1/DV123(ch=1)/Tsux", 100, Good],
  ["Com1/DV123(ch=1)/Tvlag", 45, Good],
  ["Com1/DV123(ch=1)/Vlag", 75.5, Good],
  ["Com1/DV302(ch=2)/Temperature", 25.2, Good],
  ["Com1/DV302(ch=2)/U2", 60, Good],
  ["Com1/DV302(ch=2)/Delta1", 1, Good],
  ["Com1/DV302(ch=2)/Rele2", null, Good],
  ["Com1/DV116(ch=3)/Temperature1", null, SensorFailure],
  ["Com1/DV116(ch=3)/Temperature2", 24.6, Good],
  ["Com1/DV116(ch=3)/Ust8", 30.7, Good],
  ["Com1/DV114(ch=4)/Tauro", 24, Good],
  ["Com1/DV114(ch=4)/Tobr", 25.6, Good],
  ["Com1/DV114(ch=4)/MustGvs", 33.6, Good],
  ["Com1/DV114(ch=4)/WorkOnFwd", null, Good],
  ["Com1/DV115(ch=5)/Temperature8", 36.2, Good],
  ["Com1/DV115(ch=5)/RShift_TobrMax", 30, Good],
  ["Com1/DV115(ch=5)/TobrWaterLow", 30.4, Good],
  ["Com1/DV118(ch=6)/Temperature4", 30.8, Good],
  ["Com1/DV118(ch=6)/Ust4_Low", 30.3, Good],
  ["Com1/DV118(ch=6)/Ust1_High", 30.4, Good],
  ["Com1/DV117_IU(ch=7)/Temperature1", 27, Good],
  ["Com1/DV117_IU(ch=7)/Ust1", 30, Good],
  ["Com1/DV117_IU(ch=7)/Delta8", 1.2, Good],
  ["Com1/DV304(ch=8)/Temperature", null, NotConnected],
  ["Com1/DV304(ch=8)/U1", null, NotConnected],
  ["Com2/DV301(ch=1)/Temperature", 25.1, Good],
  ["Com2/DV120(ch=2)/Temperature", 25.2, Good],
  ["Com2/DV303(ch=3)/U2", 60, Good],
  ["Com2/DV119(ch=4)/Temperature1", 24, Good],
  ["Com2/DV119(ch=4)/Ust2", 30.1, Good],
  ["Com2/DV117_R(ch=5)/Temperature1", 25, Good],
  ["Com2/DV117_R(ch=5)/Delta1", 0.5, Good],
  ["Com2/DV117_TP(ch=6)/Temperature1", 2.6, Good],
  ["Com2/DV117_TP(ch=6)/Ust1", 3, Good],
  ["Com2/DV117_TP(ch=6)/Delta1", 0.05, Good],
];
const written = [
  ["Com1/DV302(ch=2)/U1", -2.5],
  ["Com1/DV302(ch=2)/Rele1", 1],
];

const asNumber = (v) => (typeof v === "boolean" ? (v ? 1 : 0) : v);
const near = (a, b) => Math.abs(asNumber(a) - b) < 1e-6;

runE2e("RS232", async ({ session, log }) => {
  const subscription = await subscribe(session);
  // Monitoring an item subscribes its tag: only channels with subscribed
  // tags are polled.
  const latest = new Map();
  const items = [...expected.map((e) => e[0]), ...written.map((w) => w[0]), "Status/active"];
  for (const id of items) monitor(subscription, `ns=1;s=${id}`, (dv) => latest.set(id, dv));
  log("monitored items:", items.length);

  const matches = ([id, value, status]) => {
    const dv = latest.get(id);
    return dv !== undefined && dv.statusCode.value === status.value &&
      (value === null || near(dv.value.value, value));
  };
  const mismatches = () => expected.filter((e) => !matches(e)).map(([id, value, status]) => {
    const dv = latest.get(id);
    return `${id}: want ${value} ${status.name}, have ${dv ? `${dv.value.value} ${dv.statusCode.name}` : "nothing"}`;
  }).join("\n");
  await waitUntil("tag values", () => expected.every(matches), 90000)
    .catch(() => assert.fail(`tag values:\n${mismatches()}`));
  log("every family's tags as the instruments report them; the silent channel not connected");

  const active = await session.read({ nodeId: "ns=1;s=Status/active", attributeId: AttributeIds.Value });
  assert.equal(active.value.value, true, "Status/active starts on");

  // Writes go into the DV302's write frame; the instrument reports them
  // back in its next reads.
  for (const [id, value] of written) {
    const type = await session.read({ nodeId: `ns=1;s=${id}`, attributeId: AttributeIds.DataType });
    const dataType = type.value.value.value;
    const variant = dataType === DataType.Boolean ? { dataType, value: value !== 0 } : { dataType: DataType.Double, value };
    const status = await session.write({ nodeId: `ns=1;s=${id}`, attributeId: AttributeIds.Value, value: { value: variant } });
    assert.equal(status.value, 0, `${id}: ${status.toString()}`);
  }
  const seen = () => written.every(([id, value]) => latest.get(id) && near(latest.get(id).value.value, value));
  await waitUntil("written values read back", seen, 60000)
    .catch(() => assert.fail(`written values read back: ${written.map(([id]) => `${id}=${latest.get(id)?.value.value}`)}`));
  log("the writes reached the instrument and came back in its reads");

  // "Status/active" off: the tags' time stamps stop moving; on: they move
  // again. A quiet spell of 3 s (every channel of COM2 answers within one
  // second) counts as stopped; the in-flight exchange may still finish.
  const polled = expected.map((e) => ({ nodeId: `ns=1;s=${e[0]}`, attributeId: AttributeIds.Value }));
  const newest = async () => Math.max(...(await session.read(polled, 0))
    .map((dv) => dv.sourceTimestamp?.getTime() ?? 0));
  const setActive = (on) => session.write({ nodeId: "ns=1;s=Status/active", attributeId: AttributeIds.Value,
    value: { value: { dataType: DataType.Boolean, value: on } } });
  assert.equal((await setActive(false)).value, 0);
  // The poll threads refresh the watched "Status/active" at their next step.
  await waitUntil("Status/active reads off", () => latest.get("Status/active")?.value.value === false, 60000);
  let stopped = false;
  for (const deadline = Date.now() + 60000; !stopped && Date.now() < deadline;) {
    const before = await newest();
    await sleep(3000);
    stopped = (await newest()) === before;
  }
  assert.ok(stopped, "time stamps stand still while polling is off");
  const standing = await newest();
  assert.equal((await setActive(true)).value, 0);
  let moved = false;
  for (const deadline = Date.now() + 60000; !moved && Date.now() < deadline;) {
    await sleep(200);
    moved = (await newest()) > standing;
  }
  assert.ok(moved, "time stamps move again once polling is on");
  log("Status/active stops and restarts polling");

  await subscription.terminate();
});
