// Read throughput from node-opcua's client: one Read of N values, repeated.
//   node read_bench.mjs <endpointUrl> <pkiFolder> <itemCount> <repeats>
//                       [<policy> <mode> <clientCert.pem> <clientKey.pem>]
// With a policy name (Basic256Sha256...) and mode (Sign, SignAndEncrypt)
// the channel is secured with the client certificate given.
import {
  AttributeIds,
  MessageSecurityMode,
  OPCUACertificateManager,
  OPCUAClient,
  ReadValueId,
  SecurityPolicy,
  resolveNodeId,
} from "node-opcua";

const [endpointUrl, pki, countText, repeatsText, policy, mode, certificateFile, privateKeyFile] =
  process.argv.slice(2);
const count = Number(countText);
const repeats = Number(repeatsText);
const security = policy
  ? { securityPolicy: SecurityPolicy[policy], securityMode: MessageSecurityMode[mode], certificateFile, privateKeyFile,
      applicationUri: "urn:kelm:bench-client" }
  : {};
const client = OPCUAClient.create({
  endpointMustExist: false,
  connectionStrategy: { maxRetry: 0 },
  clientCertificateManager: new OPCUACertificateManager({ rootFolder: pki, automaticallyAcceptUnknownCertificate: true }),
  ...security,
});
await client.connect(endpointUrl);
const session = await client.createSession();
const nodes = [];
// Node ids are resolved once, as a polling client keeps them.
for (let i = 0; i < count; ++i)
  nodes.push(new ReadValueId({ nodeId: resolveNodeId(`ns=1;s=Bulk/Item${String(i).padStart(6, "0")}`), attributeId: AttributeIds.Value }));
await session.read(nodes);  // warm-up
const start = process.hrtime.bigint();
let good = 0;
for (let r = 0; r < repeats; ++r) {
  const values = await session.read(nodes);
  for (const v of values) if (v.statusCode.value === 0) ++good;
}
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
console.log(`READ values=${count * repeats} good=${good} seconds=${seconds.toFixed(3)} values_per_s=${Math.round((count * repeats) / seconds)}`);
await session.close();
await client.disconnect();
