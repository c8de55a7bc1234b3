// An HTTP proxy that takes the service's host names to the cloud stand-in, for programs that cannot be told to
// resolve them otherwise (the desktop's web view, curl): a CONNECT to one of those names on port 443 becomes a
// tunnel to the stand-in on 127.0.0.1; everything else is refused with 403.
import { createServer } from 'node:http';
import { connect } from 'node:net';

export async function startServiceProxy(cloud) {
  const names = new Set(Object.values(cloud.hosts));
  const sockets = new Set();
  const server = createServer((req, res) => {
    res.writeHead(403, { 'Content-Type': 'text/plain' });
    res.end('only CONNECT to the service names\n');
  });
  server.on('connect', (req, client, head) => {
    const [host, port] = String(req.url).split(':');
    client.on('error', () => {});
    if (!names.has(host) || port !== '443') {
      client.end('HTTP/1.1 403 Forbidden\r\n\r\n');
      return;
    }
    const upstream = connect(cloud.port, '127.0.0.1', () => {
      client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      if (head.length) upstream.write(head);
      upstream.pipe(client);
      client.pipe(upstream);
    });
    upstream.on('error', () => client.destroy());
    for (const s of [client, upstream]) {
      sockets.add(s);
      s.on('close', () => sockets.delete(s));
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    // The program's settings that send its web views and its uploads through this proxy.
    env: {
      TALLOWICK_WEBVIEW_PROXY: url,
      TALLOWICK_WEBVIEW_CERT: cloud.certFile,
      HTTPS_PROXY: url,
      https_proxy: url,
      NO_PROXY: '127.0.0.1,localhost',
      no_proxy: '127.0.0.1,localhost',
    },
    close() {
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
