// Minisign keys and signatures (Ed25519) made with node:crypto, in the file formats of the minisign tool, and a
// verifier of those formats. The updater takes the base64 text of the whole key file and of the whole
// signature file.
import { createHash, createPublicKey, generateKeyPairSync, randomBytes, sign, verify } from 'node:crypto';

const b64 = (bytes) => Buffer.from(bytes).toString('base64');

// Minisign prints a key id as the hex of the little-endian 64-bit number.
export function keyIdText(keyId) {
  return Buffer.from(keyId).reverse().toString('hex').toUpperCase();
}

function rawPublicKey(publicKey) {
  return Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
}

// A new key pair; the secret part never leaves this object.
export function makeMinisignKey() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const keyId = randomBytes(8);
  const publicFile =
    `untrusted comment: minisign public key ${keyIdText(keyId)}\n` +
    `${b64(Buffer.concat([Buffer.from('Ed'), keyId, rawPublicKey(publicKey)]))}\n`;
  return {
    keyId,
    publicFile,
    // What TW_UPDATER_PUBKEY and TALLOWICK_UPDATER_PUBKEY hold.
    pubkey: b64(publicFile),
    // The signature file of `data`, prehashed ("ED", BLAKE2b-512) as minisign makes by default.
    signatureFile(data, trustedComment = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:installer`) {
      const signature = sign(null, createHash('blake2b512').update(data).digest(), privateKey);
      const global = sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), privateKey);
      return (
        'untrusted comment: signature from tallowick test key\n' +
        `${b64(Buffer.concat([Buffer.from('ED'), keyId, signature]))}\n` +
        `trusted comment: ${trustedComment}\n` +
        `${b64(global)}\n`
      );
    },
    // What an update manifest's `signature` holds.
    signature(data, trustedComment) {
      return b64(this.signatureFile(data, trustedComment));
    },
  };
}

const lines = (text) => text.replace(/\n$/, '').split('\n').map((line) => line.replace(/\r$/, ''));

// Checks `data` against the base64 texts of a key file and a signature file as the updater does; throws with
// the reason when they do not hold.
export function verifyMinisign(pubkeyBase64, signatureBase64, data) {
  const keyLines = lines(Buffer.from(pubkeyBase64, 'base64').toString('utf8'));
  if (keyLines.length !== 2 || !keyLines[0].startsWith('untrusted comment: ')) throw new Error('not a key file');
  const key = Buffer.from(keyLines[1], 'base64');
  if (key.length !== 42 || key.subarray(0, 2).toString() !== 'Ed') throw new Error('not an Ed25519 key');
  const sigLines = lines(Buffer.from(signatureBase64, 'base64').toString('utf8'));
  if (sigLines.length !== 4 || !sigLines[2].startsWith('trusted comment: ')) throw new Error('not a signature file');
  const sig = Buffer.from(sigLines[1], 'base64');
  if (sig.length !== 74) throw new Error('not a signature line');
  const mode = sig.subarray(0, 2).toString();
  if (mode !== 'ED' && mode !== 'Ed') throw new Error(`unknown signature algorithm ${mode}`);
  if (!sig.subarray(2, 10).equals(key.subarray(2, 10))) throw new Error('signed with another key');
  const publicKey = createPublicKey({
    key: { kty: 'OKP', crv: 'Ed25519', x: key.subarray(10).toString('base64url') },
    format: 'jwk',
  });
  const signature = sig.subarray(10);
  const comment = Buffer.from(sigLines[2].slice('trusted comment: '.length));
  if (!verify(null, Buffer.concat([signature, comment]), publicKey, Buffer.from(sigLines[3], 'base64')))
    throw new Error('the trusted comment is not signed by the key');
  const message = mode === 'ED' ? createHash('blake2b512').update(data).digest() : data;
  if (!verify(null, message, publicKey, signature)) throw new Error('the data does not match its signature');
  return { keyId: keyIdText(key.subarray(2, 10)), trustedComment: comment.toString() };
}
