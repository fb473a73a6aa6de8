// A hostile client against the OPC UA endpoint while an honest node-opcua
// client keeps reading: idle channels, sessions never activated, a sender
// that trickles, an oversized Browse and Write, repeated SetMonitoringMode.
// Every read of the honest client must be answered well before the slow
// sender is dropped (lateMs; the time itself is printed, a loaded machine
// stretches it) and the server's resident memory must stay under the bound
// given.
//   node opcua_hostile.mjs <endpointUrl> <pkiFolder> <serverPid> <maxRssMB>
// Prints figures and "HOSTILE OK"; exits non-zero on the first failure.
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import { spawn } from "node:child_process";
import { AttributeIds, OPCUACertificateManager, OPCUAClient, StatusCodes } from "node-opcua";

const [endpointUrl, pki, serverPid, maxRssArg] = process.argv.slice(2);
const port = Number(new URL(endpointUrl.replace("opc.tcp", "http")).port);
const maxRssMB = Number(maxRssArg);
const log = (...a) => console.log("hostile:", ...a);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- UA binary, just what the hostile side sends ----
class Out {
  constructor() { this.parts = []; }
  u8(v) { const b = Buffer.alloc(1); b.writeUInt8(v); this.parts.push(b); return this; }
  u32(v) { const b = Buffer.alloc(4); b.writeUInt32LE(v >>> 0); this.parts.push(b); return this; }
  i32(v) { const b = Buffer.alloc(4); b.writeInt32LE(v); this.parts.push(b); return this; }
  i64zero() { this.parts.push(Buffer.alloc(8)); return this; }
  f64(v) { const b = Buffer.alloc(8); b.writeDoubleLE(v); this.parts.push(b); return this; }
  str(s) {
    if (s === null) return this.i32(-1);
    const b = Buffer.from(s, "utf8");
    return this.i32(b.length).raw(b);
  }
  raw(b) { this.parts.push(b); return this; }
  ns0(id) { return this.u8(1).u8(0).raw(Buffer.from([id & 0xff, id >> 8])); }
  nodeStr(ns, s) { const b = Buffer.alloc(3); b.writeUInt8(3); b.writeUInt16LE(ns, 1); return this.raw(b).str(s); }
  bytes() { return Buffer.concat(this.parts); }
}

function frame(type, body) {
  const head = Buffer.alloc(8);
  head.write(type, 0, "latin1");
  head.writeUInt32LE(8 + body.length, 4);
  return Buffer.concat([head, body]);
}

const hello = () =>
  frame("HELF", new Out().u32(0).u32(65536).u32(65536).u32(0).u32(0).str(endpointUrl).bytes());

function requestHeader(o, token) {
  o.raw(token ?? Buffer.from([0, 0])).i64zero().u32(1).u32(0).str(null).u32(10000);
  return o.u8(0).u8(0).u8(0);  // no additional header
}

function openRequest() {
  const body = new Out().u32(0).str("http://opcfoundation.org/UA/SecurityPolicy#None").str(null).str(null);
  body.u32(1).u32(1).ns0(446);
  requestHeader(body).u32(0).u32(0).u32(1).str(null).u32(600000);
  return frame("OPNF", body.bytes());
}

// The length in bytes of the NodeId at `b[at]`.
function nodeIdLength(b, at) {
  switch (b[at] & 0x3f) {
    case 0: return 2;
    case 1: return 4;
    case 2: return 7;
    case 4: return 19;
    default: return 7 + b.readInt32LE(at + 3);  // string and opaque
  }
}

class RawClient {
  constructor() {
    this.input = Buffer.alloc(0);
    this.partial = new Map();
    this.waiting = new Map();
    this.requestId = 1;
    this.sequence = 1;
    this.closed = false;
    this.socket = net.connect(port, "127.0.0.1");
    this.connected = new Promise((resolve) => this.socket.once("connect", resolve));
    this.ended = new Promise((resolve) => this.socket.once("close", resolve));
    this.socket.on("close", () => {
      this.closed = true;
      for (const w of this.waiting.values()) w(null);
      this.waiting.clear();
    });
    this.socket.on("error", () => {});
    this.socket.on("data", (d) => this.receive(d));
  }
  receive(d) {
    this.input = Buffer.concat([this.input, d]);
    while (this.input.length >= 8) {
      const size = this.input.readUInt32LE(4);
      if (this.input.length < size) break;
      const f = this.input.subarray(0, size);
      this.input = this.input.subarray(size);
      const type = f.toString("latin1", 0, 3);
      if (type === "ACK") this.resolve("ACK", f);
      else if (type === "OPN") this.resolve("OPN", f);
      else if (type === "MSG") {
        const id = f.readUInt32LE(20);
        const parts = this.partial.get(id) ?? [];
        parts.push(f.subarray(24));
        if (f[3] === 0x46 /* F */) {
          this.partial.delete(id);
          this.resolve(id, Buffer.concat(parts));
        } else {
          this.partial.set(id, parts);
        }
      }
    }
  }
  resolve(key, value) {
    const w = this.waiting.get(key);
    if (w) {
      this.waiting.delete(key);
      w(value);
    }
  }
  expect(key) { return new Promise((resolve) => this.waiting.set(key, resolve)); }
  async open() {
    await this.connected;
    const ack = this.expect("ACK");
    this.socket.write(hello());
    if (!(await ack)) return false;
    const opn = this.expect("OPN");
    this.socket.write(openRequest());
    const f = await opn;
    if (!f) return false;
    this.channelId = f.readUInt32LE(8);
    let at = 12;
    at += 4 + f.readInt32LE(at);                  // policy uri
    for (let i = 0; i < 2; ++i) at += 4 + Math.max(0, f.readInt32LE(at));
    at += 8 + 4 + 24 + 4 + 4;                      // sequence, request id, type, header, version, channel
    this.tokenId = f.readUInt32LE(at);
    this.sequence = 1;
    return true;
  }
  // Sends one request (its body after the header) and returns the response
  // body, or null when the connection ended first.
  async call(typeId, body) {
    const id = ++this.requestId;
    const message = requestHeader(new Out().ns0(typeId), this.token).raw(body).bytes();
    const answer = this.expect(id);
    const room = 65536 - 24;
    for (let off = 0; off < message.length || off === 0; off += room) {
      const part = message.subarray(off, off + room);
      const last = off + room >= message.length;
      const h = new Out().u32(this.channelId).u32(this.tokenId).u32(++this.sequence).u32(id).raw(part);
      this.socket.write(frame(last ? "MSGF" : "MSGC", h.bytes()));
      if (last) break;
    }
    return answer;
  }
  async createSession() {
    const o = new Out().str("urn:hostile").str(null).u8(0).u32(1).str(null).str(null).i32(-1);
    o.str(null).str(endpointUrl).str("hostile").str(null).str(null).f64(3600000).u32(0);
    const r = await this.call(461, o.bytes());
    if (!r || result(r) !== 0) return r ? result(r) : null;
    let at = 4 + 24;
    at += nodeIdLength(r, at);  // session id
    this.token = Buffer.from(r.subarray(at, at + nodeIdLength(r, at)));
    return 0;
  }
  async activate() {
    const anonymous = new Out().str("anonymous").bytes();
    const o = new Out().str(null).str(null).i32(-1).i32(-1);
    o.u8(1).u8(0).raw(Buffer.from([321 & 0xff, 321 >> 8])).u8(1).i32(anonymous.length).raw(anonymous);
    o.str(null).str(null);
    const r = await this.call(467, o.bytes());
    return r ? result(r) : null;
  }
  close() { this.socket.destroy(); }
}

const result = (response) => response.readUInt32LE(4 + 8 + 4);

function rssMB() {
  const status = fs.readFileSync(`/proc/${serverPid}/status`, "utf8");
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024;
}

// ---- the honest client ----
// It reads in a process of its own, so that what the hostile side does in
// this one (building large requests) never delays its event loop.
const certificateManager = new OPCUACertificateManager({ rootFolder: pki, automaticallyAcceptUnknownCertificate: true });
async function honestSession() {
  const client = OPCUAClient.create({
    endpointMustExist: false,
    connectionStrategy: { maxRetry: 0 },
    clientCertificateManager: certificateManager,
    keepSessionAlive: false,
    requestedSessionTimeout: 600000,
  });
  await client.connect(endpointUrl);
  return { client, session: await client.createSession() };
}

// A read that waited this long was held up by the hostile side: a server
// that served one connection at a time would keep it for the slow sender's
// whole 10 s.
const lateMs = 5000;

// Reads until standard input closes, then prints its figures as JSON.
async function honestReader() {
  const honest = await honestSession();
  let reads = 0, worstMs = 0, failures = 0, stop = false;
  process.stdin.on("end", () => { stop = true; });
  process.stdin.resume();
  console.log("READY");
  while (!stop) {
    const started = Date.now();
    const dv = await honest.session.read({ nodeId: "ns=1;s=Types/R8", attributeId: AttributeIds.Value });
    const took = Date.now() - started;
    worstMs = Math.max(worstMs, took);
    ++reads;
    if (dv.statusCode.value !== StatusCodes.Good.value || took > lateMs) ++failures;
    await sleep(20);
  }
  await honest.session.close();
  await honest.client.disconnect();
  console.log(JSON.stringify({ reads, worstMs, failures }));
}

function startReader() {
  const child = spawn(process.execPath, [process.argv[1], endpointUrl, pki, serverPid, maxRssArg, "reader"],
                      { stdio: ["pipe", "pipe", "inherit"] });
  let output = "";
  const ready = new Promise((resolve) => {
    child.stdout.on("data", (d) => {
      output += d;
      if (output.includes("READY")) resolve();
    });
  });
  const done = new Promise((resolve) => child.on("close", () => resolve(JSON.parse(output.trim().split("\n").pop()))));
  return { ready, stop: () => { child.stdin.end(); return done; } };
}

async function main() {
  let maxRss = rssMB();
  const rssTimer = setInterval(() => { maxRss = Math.max(maxRss, rssMB()); }, 100);
  const reader = startReader();
  await reader.ready;

  // Idle channels: 150 HEL+OPN and then silence (the table holds 100).
  const idle = [];
  for (let i = 0; i < 150; ++i) {
    const c = new RawClient();
    idle.push(c);
    await c.open();
  }
  const openNow = () => idle.filter((c) => !c.closed).length;
  for (let waited = 0; openNow() > 100 && waited < 10000; waited += 50) await sleep(50);
  const idleOpen = openNow();
  log(`idle channels: 150 opened, ${idleOpen} still open`);
  assert.ok(idleOpen <= 100);

  // A new honest client gets in through the full table.
  const second = await honestSession();
  const dv = await second.session.read({ nodeId: "i=2259", attributeId: AttributeIds.Value });
  assert.equal(dv.statusCode.value, StatusCodes.Good.value);
  await second.session.close();
  await second.client.disconnect();
  log("a new client connected and read through the full table");

  // Sessions never activated: 80 on two channels (the table holds 50).
  const halfOpen = [new RawClient(), new RawClient()];
  let created = 0;
  for (const c of halfOpen) {
    assert.ok(await c.open());
    for (let i = 0; i < 40; ++i) if ((await c.createSession()) === 0) ++created;
  }
  log(`sessions created and never activated: ${created} of 80`);
  assert.equal(created, 80);

  // A sender that trickles one byte every 200 ms.
  const slow = new RawClient();
  await slow.connected;
  const slowStart = Date.now();
  const bytes = Buffer.concat([hello(), openRequest()]);
  let trickled = 0;
  for (; trickled < bytes.length && !slow.closed; ++trickled) {
    slow.socket.write(bytes.subarray(trickled, trickled + 1));
    await sleep(200);
  }
  assert.ok(slow.closed, "the trickling sender is still connected");
  log(`slow sender dropped after ${trickled} bytes, ${((Date.now() - slowStart) / 1000).toFixed(1)} s`);

  // An activated hostile session: oversized Browse and Write, repeated
  // SetMonitoringMode.
  const h = new RawClient();
  assert.ok(await h.open());
  assert.equal(await h.createSession(), 0);
  assert.equal(await h.activate(), 0);
  const browse = new Out().u8(0).u8(0).i64zero().u32(0).u32(0).i32(50);
  for (let i = 0; i < 50; ++i) browse.nodeStr(1, "Bulk").u32(0).ns0(33).u8(1).u32(0).u32(63);
  let started = Date.now();
  const browsed = await h.call(527, browse.bytes());
  assert.ok(browsed, "no answer to the oversized Browse");
  log(`Browse of a 100,000-item folder x 50: result 0x${result(browsed).toString(16)}, ` +
      `${browsed.length} bytes, ${Date.now() - started} ms`);
  assert.ok(browsed.length < 16 << 20);

  const write = new Out().i32(1).nodeStr(1, "Types/BOOL").u32(13).str(null).u8(1).u8(0x81).i32(4 << 20);
  write.raw(Buffer.alloc(4 << 20, 1));
  started = Date.now();
  const written = await h.call(673, write.bytes());
  assert.ok(written, "no answer to the oversized Write");
  log(`Write of a 4 MiB Boolean array: result 0x${result(written).toString(16)}, ${Date.now() - started} ms`);
  assert.equal(result(written), 0x80080000);  // BadEncodingLimitsExceeded

  const sub = await h.call(787, new Out().f64(1000).u32(600).u32(20).u32(0).u8(1).u8(0).bytes());
  assert.equal(result(sub), 0);
  const subId = sub.readUInt32LE(4 + 24);
  const create = new Out().u32(subId).u32(2).i32(1).nodeStr(1, "Types/R8").u32(13).str(null);
  create.u8(0).u8(0).str(null).u32(2).u32(1).f64(100).u8(0).u8(0).u8(0).u32(1).u8(1);
  const items = await h.call(751, create.bytes());
  assert.equal(result(items), 0);
  const mode = new Out().u32(subId).u32(2).i32(500);
  for (let i = 0; i < 500; ++i) mode.u32(1);
  const modeBody = mode.bytes();
  for (let i = 0; i < 200; ++i) assert.equal(result(await h.call(769, modeBody)), 0);
  log("SetMonitoringMode x 200 with the same item 500 times each: answered");

  const { reads, worstMs, failures } = await reader.stop();
  clearInterval(rssTimer);
  maxRss = Math.max(maxRss, rssMB());
  log(`honest reads: ${reads}, slowest ${worstMs} ms, failed or late ${failures}`);
  log(`server RSS peak: ${maxRss.toFixed(1)} MB (bound ${maxRssMB} MB)`);
  assert.equal(failures, 0);
  assert.ok(maxRss < maxRssMB);
  for (const c of [...idle, ...halfOpen, slow, h]) c.close();
  console.log("HOSTILE OK");
}

const role = process.argv[6] === "reader" ? honestReader : main;
const watchdog = setTimeout(() => {
  console.error("hostile: not done in 150 s");
  process.exit(2);
}, 150000);
role()
  .then(() => {
    clearTimeout(watchdog);
    process.exit(0);
  })
  .catch((e) => {
    console.error("hostile: FAILED", e);
    process.exit(1);
  });
