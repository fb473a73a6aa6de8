// node-opcua's client against the endpoint with security: every secured
// policy in Sign and SignAndEncrypt reads and writes; the endpoints list
// them with the server's certificate; a channel without security serves
// discovery only; an untrusted client certificate is refused; the token is
// renewed under load; a chunk with one byte flipped is refused with an ERR
// and the connection closed. All clients go through a relay that watches
// (and, when told, tampers with) the bytes.
//   node opcua_secure.mjs <endpointUrl> <pkiFolder> <clientCert.pem> <clientKey.pem>
//                         <untrustedCert.pem> <untrustedKey.pem>
// Prints "SECURE OK"; exits non-zero on the first failure.
import assert from "node:assert/strict";
import net from "node:net";
import {
  AttributeIds,
  DataType,
  MessageSecurityMode,
  SecurityPolicy,
  StatusCodes,
} from "node-opcua";

import { createClient, sleep, waitUntil } from "./e2e_client.mjs";

const [endpointUrl, pki, clientCert, clientKey, untrustedCert, untrustedKey] = process.argv.slice(2);
const log = (...a) => console.log("secure:", ...a);
const target = new URL(endpointUrl.replace("opc.tcp", "http"));

const kBadSecurityChecksFailed = 0x80130000;
const kBadCertificateUntrusted = 0x801a0000;

// ---- the relay ----
const connections = [];
let tamperNext = false;

function frames(state, data, onFrame) {
  state.input = Buffer.concat([state.input, data]);
  for (;;) {
    if (state.input.length < 8) return;
    const size = state.input.readUInt32LE(4);
    if (state.input.length < size) return;
    const frame = state.input.subarray(0, size);
    state.input = state.input.subarray(size);
    onFrame(frame);
  }
}

const relay = net.createServer((downstream) => {
  const upstream = net.connect(Number(target.port), target.hostname);
  const record = { opens: 0, errors: [], serverClosed: false, tampered: false };
  connections.push(record);
  const up = { input: Buffer.alloc(0) };
  const down = { input: Buffer.alloc(0) };
  downstream.on("data", (data) =>
    frames(up, data, (frame) => {
      const type = frame.toString("latin1", 0, 3);
      if (type === "OPN") record.opens++;
      if (type === "MSG" && tamperNext) {
        tamperNext = false;
        record.tampered = true;
        frame = Buffer.from(frame);
        frame[30] ^= 0x01;  // inside the body (or its cipher text)
      }
      upstream.write(frame);
    }));
  upstream.on("data", (data) =>
    frames(down, data, (frame) => {
      if (frame.toString("latin1", 0, 3) === "ERR") record.errors.push(frame.readUInt32LE(8));
      downstream.write(frame);
    }));
  upstream.on("close", () => { record.serverClosed = true; downstream.destroy(); });
  downstream.on("close", () => upstream.destroy());
  upstream.on("error", () => {});
  downstream.on("error", () => {});
});
await new Promise((r) => relay.listen(0, "127.0.0.1", r));
const relayUrl = `opc.tcp://127.0.0.1:${relay.address().port}`;

const policies = {
  Basic256Sha256: SecurityPolicy.Basic256Sha256,
  Aes128_Sha256_RsaOaep: SecurityPolicy.Aes128_Sha256_RsaOaep,
  Aes256_Sha256_RsaPss: SecurityPolicy.Aes256_Sha256_RsaPss,
};
const modes = { Sign: MessageSecurityMode.Sign, SignAndEncrypt: MessageSecurityMode.SignAndEncrypt };

function secureClient(policy, mode, options = {}) {
  return createClient(pki, {
    applicationName: "kelm secure test client",
    applicationUri: "urn:kelm:test-client",
    securityPolicy: policy,
    securityMode: mode,
    certificateFile: clientCert,
    privateKeyFile: clientKey,
    endpointMustExist: false,
    ...options,
  });
}

async function connected(policy, mode, options) {
  const client = secureClient(policy, mode, options);
  await client.connect(relayUrl);
  const session = await client.createSession();
  return { client, session, record: connections[connections.length - 1] };
}

const r8 = "ns=1;s=Types/R8";
async function readWrite(session, value) {
  const write = await session.write({ nodeId: r8, attributeId: AttributeIds.Value,
    value: { value: { dataType: DataType.Double, value } } });
  assert.equal(write.value, 0, `write ${write.toString()}`);
  const dv = await session.read({ nodeId: r8, attributeId: AttributeIds.Value });
  assert.equal(dv.statusCode.value, 0);
  assert.equal(dv.value.value, value);
}

async function main() {
  // Keeps the server (which ends with its last session) up throughout.
  const keeper = await connected(SecurityPolicy.Basic256Sha256, MessageSecurityMode.SignAndEncrypt);
  log("keeper connected");

  let value = 1.25;
  for (const [policyName, policy] of Object.entries(policies)) {
    for (const [modeName, mode] of Object.entries(modes)) {
      const { client, session } = await connected(policy, mode);
      await readWrite(session, (value += 1));
      // A read of many values takes several chunks each way.
      const many = await session.read(Array.from({ length: 2000 }, () => ({ nodeId: "i=2255", attributeId: AttributeIds.Value })));
      assert.equal(many.length, 2000);
      assert.ok(many.every((dv) => dv.statusCode.value === 0));
      await session.close();
      await client.disconnect();
      log(policyName, modeName, "read and write OK");
    }
  }

  // The endpoints, fetched on a channel without security.
  const discovery = createClient(pki, { endpointMustExist: false });
  await discovery.connect(relayUrl);
  const endpoints = await discovery.getEndpoints();
  const offered = endpoints.map((e) => `${e.securityPolicyUri.split("#")[1]}/${MessageSecurityMode[e.securityMode]}`).sort();
  assert.deepEqual(offered, Object.keys(policies).flatMap((p) => Object.keys(modes).map((m) => `${p}/${m}`)).sort());
  assert.ok(endpoints.every((e) => e.serverCertificate && e.serverCertificate.length > 500));
  const best = endpoints.reduce((a, b) => (b.securityLevel > a.securityLevel ? b : a));
  assert.equal(best.securityMode, MessageSecurityMode.SignAndEncrypt);
  await discovery.disconnect();
  log("endpoints listed");

  // An untrusted certificate never gets a channel.
  const stranger = secureClient(SecurityPolicy.Basic256Sha256, MessageSecurityMode.SignAndEncrypt,
    { certificateFile: untrustedCert, privateKeyFile: untrustedKey, applicationUri: "urn:kelm:stranger" });
  await assert.rejects(stranger.connect(relayUrl));
  const strangerRecord = connections.findLast((c) => c.errors.length > 0);
  assert.ok(strangerRecord?.errors.includes(kBadCertificateUntrusted), JSON.stringify(connections));
  try { await stranger.disconnect(); } catch {}
  log("untrusted certificate refused");

  // Token renewal: the server allows 1 s tokens, the client renews at 3/4.
  {
    const { client, session, record } = await connected(SecurityPolicy.Aes128_Sha256_RsaOaep,
      MessageSecurityMode.SignAndEncrypt, { defaultSecureTokenLifetime: 1000 });
    const until = Date.now() + 4000;
    while (Date.now() < until) {
      await readWrite(session, (value += 1));
      await sleep(50);
    }
    assert.ok(record.opens >= 3, `opens ${record.opens}`);
    log("token renewed", record.opens - 1, "times");
    await session.close();
    await client.disconnect();
  }

  // A flipped byte: ERR BadSecurityChecksFailed and the connection closed.
  for (const [modeName, mode] of Object.entries(modes)) {
    const { client, session, record } = await connected(SecurityPolicy.Basic256Sha256, mode,
      { requestedSessionTimeout: 60000 });
    await readWrite(session, (value += 1));
    tamperNext = true;
    const answer = session.read({ nodeId: r8, attributeId: AttributeIds.Value }).then(
      (dv) => dv, (err) => err);
    await waitUntil("the server closes the tampered channel", () => record.serverClosed);
    assert.ok(record.tampered);
    assert.deepEqual(record.errors, [kBadSecurityChecksFailed]);
    await Promise.race([answer, sleep(5000)]);
    try { await client.disconnect(); } catch {}
    log("tampered chunk refused in", modeName);
  }

  await readWrite(keeper.session, 7.5);
  await keeper.session.close();
  await keeper.client.disconnect();
  relay.close();
  console.log("SECURE OK");
}

main().catch((err) => {
  console.error("SECURE FAILED:", err);
  process.exit(1);
});
