// A certificate authority made for one run of the stand-in, and a server certificate it issues for the
// service's host names and 127.0.0.1. Made with the openssl program in a private temporary folder.
import { execFileSync } from 'node:child_process';
import { createHash, X509Certificate } from 'node:crypto';
import { chmodSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function openssl(args, cwd) {
  try {
    execFileSync('openssl', args, { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (error) {
    const why = error.code === 'ENOENT' ? 'the openssl program is not installed' : String(error.stderr || error.message);
    throw new Error(`openssl ${args[0]} failed: ${why.trim()}`);
  }
}

// Chromium's --ignore-certificate-errors-spki-list form: base64 of the SHA-256 of the DER public key info.
export function spkiHashOf(pem) {
  const der = new X509Certificate(pem).publicKey.export({ type: 'spki', format: 'der' });
  return createHash('sha256').update(der).digest('base64');
}

// Makes the authority and the leaf for `names` (DNS names) and `ips`. Answers the folder and the PEM texts;
// the folder holds ca.pem (the file to trust), leaf.pem and leaf.key.
export function makeTestPki({ names, ips = ['127.0.0.1'], dir } = {}) {
  const folder = dir ?? mkdtempSync(join(tmpdir(), 'tw-cloud-pki-'));
  chmodSync(folder, 0o700);
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl(
    [
      'req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '7', '-sha256',
      '-subj', '/CN=Tallowick test authority',
      '-addext', 'basicConstraints=critical,CA:TRUE',
      '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
    ],
    folder,
  );
  openssl(['req', ...ec, '-keyout', 'leaf.key', '-out', 'leaf.csr', '-subj', `/CN=${names[0] ?? ips[0]}`], folder);
  const san = [...names.map((n) => `DNS:${n}`), ...ips.map((ip) => `IP:${ip}`)].join(',');
  writeFileSync(
    join(folder, 'leaf.ext'),
    [
      `subjectAltName=${san}`,
      'basicConstraints=critical,CA:FALSE',
      'keyUsage=critical,digitalSignature',
      'extendedKeyUsage=serverAuth',
      '',
    ].join('\n'),
  );
  const serial = `0x${createHash('sha256').update(`${folder}${Date.now()}${Math.random()}`).digest('hex').slice(0, 16)}`;
  openssl(
    [
      'x509', '-req', '-in', 'leaf.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-set_serial', serial,
      '-out', 'leaf.pem', '-days', '7', '-sha256', '-extfile', 'leaf.ext',
    ],
    folder,
  );
  const read = (name) => readFileSync(join(folder, name), 'utf8');
  const leafPem = read('leaf.pem');
  return {
    dir: folder,
    caFile: join(folder, 'ca.pem'),
    caPem: read('ca.pem'),
    certFile: join(folder, 'leaf.pem'),
    certPem: leafPem,
    keyPem: read('leaf.key'),
    spkiHash: spkiHashOf(leafPem),
  };
}
