// What the end-to-end scripts of the OPC servers share. A script is
//
//   import { runE2e, subscribe, monitor, waitUntil } from "./e2e_client.mjs";
//   runE2e("RS232", async ({ session, args, log }) => {
//     const subscription = await subscribe(session);
//     const latest = new Map();
//     monitor(subscription, "ns=1;s=COM1/dev1/var1", (dv) => latest.set("var1", dv));
//     await waitUntil("a good value", () => latest.get("var1")?.statusCode.value === 0);
//   });
//
// run as `node script.mjs <endpointUrl> <pkiFolder> [arguments...]`. runE2e
// connects (the client's certificates live in the PKI folder, which the
// tests keep inside the build tree), creates a session, runs the body with
// the further arguments, closes and prints "<NAME> E2E OK"; a failure prints
// "<NAME> E2E FAILED: ..." and exits with 1. Log lines start with the
// lower-case name.
import assert from "node:assert/strict";
import {
  AttributeIds,
  ClientMonitoredItem,
  OPCUACertificateManager,
  OPCUAClient,
  TimestampsToReturn,
} from "node-opcua";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A client that connects once (no retries) and trusts the server's
// certificate; `options` adds to or replaces node-opcua's client options.
export function createClient(pki, options = {}) {
  return OPCUAClient.create({
    endpointMustExist: true,
    connectionStrategy: { maxRetry: 0 },
    clientCertificateManager: new OPCUACertificateManager({ rootFolder: pki, automaticallyAcceptUnknownCertificate: true }),
    keepSessionAlive: false,
    ...options,
  });
}

// Waits until `test` (may be async) holds, at most `ms`; fails with `what`
// when it never did.
export async function waitUntil(what, test, ms = 30000) {
  const deadline = Date.now() + ms;
  while (!(await test()) && Date.now() < deadline) await sleep(100);
  assert.ok(await test(), what);
}

// A subscription publishing every 100 ms.
export function subscribe(session) {
  return session.createSubscription2({
    requestedPublishingInterval: 100, requestedLifetimeCount: 200, requestedMaxKeepAliveCount: 10,
    maxNotificationsPerPublish: 0, publishingEnabled: true, priority: 1,
  });
}

// Monitors the value of `nodeId`, sampled every 100 ms; `changed` gets each
// DataValue notified.
export function monitor(subscription, nodeId, changed) {
  const item = ClientMonitoredItem.create(subscription, { nodeId, attributeId: AttributeIds.Value },
    { samplingInterval: 100, discardOldest: true, queueSize: 10 }, TimestampsToReturn.Both);
  item.on("changed", changed);
  return item;
}

export function runE2e(name, body) {
  const [endpointUrl, pki, ...args] = process.argv.slice(2);
  const prefix = `${name.toLowerCase()}-e2e:`;
  const log = (...a) => console.log(prefix, ...a);
  const client = createClient(pki);
  const run = async () => {
    await client.connect(endpointUrl);
    const session = await client.createSession();
    await body({ client, session, args, log });
    await session.close();
    await client.disconnect();
    console.log(`${name} E2E OK`);
  };
  run().catch(async (err) => {
    console.error(`${name} E2E FAILED:`, err);
    try { await client.disconnect(); } catch {}
    process.exit(1);
  });
}
