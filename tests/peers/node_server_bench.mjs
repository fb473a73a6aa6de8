// node-opcua's own server with the same variables our benchmark serves
// ("ns=1;s=Bulk/Item000000"..., Double), for comparing read throughput.
// Prints "PORT <n>" when it listens; runs until SIGTERM or SIGINT.
//   node node_server_bench.mjs <pkiFolder> <itemCount>
import net from "node:net";
import { DataType, OPCUACertificateManager, OPCUAServer, Variant } from "node-opcua";

const [pki, countText] = process.argv.slice(2);
const count = Number(countText);

// A free port, asked of the system (node-opcua needs a number).
const port = await new Promise((resolve) => {
  const probe = net.createServer().listen(0, "127.0.0.1", () => {
    const p = probe.address().port;
    probe.close(() => resolve(p));
  });
});

const server = new OPCUAServer({
  port,
  hostname: "127.0.0.1",
  serverCertificateManager: new OPCUACertificateManager({ rootFolder: `${pki}/server` }),
  userCertificateManager: new OPCUACertificateManager({ rootFolder: `${pki}/user` }),
  serverCapabilities: { maxArrayLength: 100000, operationLimits: { maxNodesPerRead: 100000 } },
});
await server.initialize();
const namespace = server.engine.addressSpace.getOwnNamespace();
const folder = namespace.addFolder(server.engine.addressSpace.rootFolder.objects, { browseName: "Bulk" });
for (let i = 0; i < count; ++i) {
  const id = `Bulk/Item${String(i).padStart(6, "0")}`;
  namespace.addVariable({
    componentOf: folder,
    nodeId: `s=${id}`,
    browseName: id,
    dataType: "Double",
    value: new Variant({ dataType: DataType.Double, value: i }),
  });
}
await server.start();
console.log(`PORT ${port}`);
for (const signal of ["SIGTERM", "SIGINT"])
  process.on(signal, async () => {
    await server.shutdown(0);
    process.exit(0);
  });
