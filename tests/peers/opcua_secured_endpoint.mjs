// node-opcua's client against a server's real endpoint with anonymous
// sessions switched off and two user accounts: an anonymous session is
// refused by the server; a client with its own (node-opcua made)
// certificate is refused until the certificate, found in the server's
// rejected/ folder, is trusted with `kelm-opc pki trust`; then a wrong
// password is refused, the read user reads but may not write, the write
// user writes and reads back, in Basic256Sha256 SignAndEncrypt and in
// Aes256_Sha256_RsaPss Sign.
//   node opcua_secured_endpoint.mjs <endpointUrl> <pkiFolder> <kelm-opc> <program>
//        <serverRejectedCerts> <readUser> <readPassword> <writeUser> <writePassword>
// Prints "SECURED ENDPOINT OK"; exits non-zero on the first failure.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import {
  AnonymousIdentityToken,
  AttributeIds,
  DataType,
  MessageSecurityMode,
  SecurityPolicy,
  StatusCodes,
  UserTokenType,
} from "node-opcua";

import { createClient, waitUntil } from "./e2e_client.mjs";

const [endpointUrl, pki, kelmOpc, program, rejectedCerts, readUser, readPassword, writeUser,
  writePassword] = process.argv.slice(2);
const log = (...a) => console.log("secured-endpoint:", ...a);

const r8 = "ns=1;s=Types/R8";
const asUser = (userName, password) => ({ type: UserTokenType.UserName, userName, password });
const thumbprintOf = (der) => crypto.createHash("sha1").update(der).digest("hex");
const rejectedFiles = () =>
  fs.existsSync(rejectedCerts) ? fs.readdirSync(rejectedCerts).filter((f) => f.endsWith(".der")) : [];

// The refusals must come from the server: the error names its status code.
async function refusedWith(promise, statusName) {
  await assert.rejects(promise, (err) => {
    assert.match(String(err?.message), new RegExp(statusName), String(err?.stack));
    return true;
  });
}

function securedClient(policy, mode) {
  return createClient(pki, {
    applicationName: "kelm secured endpoint test client",
    securityPolicy: policy,
    securityMode: mode,
    endpointMustExist: false,
  });
}

async function write(session, value) {
  return (await session.write({ nodeId: r8, attributeId: AttributeIds.Value,
    value: { value: { dataType: DataType.Double, value } } })).value;
}

async function read(session) {
  const dv = await session.read({ nodeId: r8, attributeId: AttributeIds.Value });
  assert.equal(dv.statusCode.value, StatusCodes.Good.value, dv.toString());
  return dv.value.value;
}

// The write user writes `value` and reads it back.
async function writerRoundTrip(client, value) {
  const session = await client.createSession(asUser(writeUser, writePassword));
  assert.equal(await write(session, value), StatusCodes.Good.value);
  assert.equal(await read(session), value);
  await session.close();
}

async function main() {
  // The server mode ends with its last session: this one (None, the write
  // user) holds it up until the end.
  const keeperClient = createClient(pki, { endpointMustExist: false });
  await keeperClient.connect(endpointUrl);
  const endpoints = await keeperClient.getEndpoints();
  const tokenTypes = new Set(endpoints.flatMap((e) => e.userIdentityTokens.map((t) => t.tokenType)));
  assert.ok(!tokenTypes.has(UserTokenType.Anonymous), "anonymous still offered");
  assert.ok(tokenTypes.has(UserTokenType.UserName), "user names not offered");
  const keeper = await keeperClient.createSession(asUser(writeUser, writePassword));
  log("endpoints offer user names only");

  // 1. node-opcua itself would not send an anonymous token the endpoints do
  // not offer; this client sends one anyway so the server has to refuse it.
  {
    const client = createClient(pki, { endpointMustExist: false });
    client.createUserIdentityToken = (_context, _info, callback) =>
      callback(null, { userIdentityToken: new AnonymousIdentityToken({ policyId: "anonymous" }),
        userTokenSignature: {} });
    await client.connect(endpointUrl);
    await refusedWith(client.createSession(), "BadIdentityTokenInvalid");
    await client.disconnect();
    log("anonymous session refused");
  }

  // 2. An unknown client certificate: refused, kept in rejected/, trusted
  // with the command, then accepted.
  assert.deepEqual(rejectedFiles(), []);
  const stranger = securedClient(SecurityPolicy.Basic256Sha256, MessageSecurityMode.SignAndEncrypt);
  await assert.rejects(stranger.connect(endpointUrl));
  try { await stranger.disconnect(); } catch {}
  await waitUntil("the certificate copied to rejected/", () => rejectedFiles().length === 1);
  const ownThumbprint = thumbprintOf(stranger.getCertificate());
  const rejected = fs.readFileSync(path.join(rejectedCerts, rejectedFiles()[0]));
  assert.equal(thumbprintOf(rejected), ownThumbprint);
  log("untrusted certificate refused and kept", ownThumbprint);

  const said = execFileSync(kelmOpc, ["pki", "trust", program, ownThumbprint], { encoding: "utf8" });
  assert.match(said, new RegExp(`trusted ${ownThumbprint}`, "i"));
  assert.deepEqual(rejectedFiles(), []);

  // 3. The same client (same certificate) now gets its channel; the users'
  // passwords and roles decide.
  const client = securedClient(SecurityPolicy.Basic256Sha256, MessageSecurityMode.SignAndEncrypt);
  assert.equal(thumbprintOf(client.getCertificate()), ownThumbprint);
  await client.connect(endpointUrl);
  log("trusted certificate connects");

  await refusedWith(client.createSession(asUser(writeUser, `${writePassword}x`)), "BadUserAccessDenied");
  await refusedWith(client.createSession(asUser("nobody", writePassword)), "BadUserAccessDenied");
  log("wrong password and unknown user refused");

  const reader = await client.createSession(asUser(readUser, readPassword));
  const before = await read(reader);
  assert.equal(await write(reader, before + 1), StatusCodes.BadUserAccessDenied.value);
  assert.equal(await read(reader), before);
  await reader.close();
  log("read user reads, its write refused");

  await writerRoundTrip(client, before + 2.5);
  await client.disconnect();
  log("write user writes and reads back");

  // 4. Another policy and mode.
  const pss = securedClient(SecurityPolicy.Aes256_Sha256_RsaPss, MessageSecurityMode.Sign);
  await pss.connect(endpointUrl);
  await writerRoundTrip(pss, before + 7.25);
  await pss.disconnect();
  log("Aes256_Sha256_RsaPss Sign write user OK");

  assert.equal(await read(keeper), before + 7.25);
  await keeper.close();
  await keeperClient.disconnect();
  console.log("SECURED ENDPOINT OK");
}

main().catch((err) => {
  console.error("SECURED ENDPOINT FAILED:", err);
  process.exit(1);
});
