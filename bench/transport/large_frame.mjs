// What one 16 MiB frame from a page costs everyone else: while the main window's socket sends it, the HUD's
// socket keeps calling a command that answers at once; prints the longest of those round trips and the
// driver's resident memory before and after (goal: a frame leaves at most 8 MiB behind). Frames: 16 MiB of "[" (refused at the depth limit) and a 16 MiB
// flat array emitted as an event (read and carried out). Needs `npm ci` in tests/e2e and a built driver.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

// ws comes with the e2e tests' packages.
const WebSocket = createRequire(new URL('../../tests/e2e/package.json', import.meta.url))('ws');

let harness;
try {
  harness = await import('../../tests/e2e/harness.mjs');
} catch (error) {
  console.error(`large_frame: cannot load the e2e helper (run npm ci in tests/e2e first): ${error.message}`);
  process.exit(1);
}
const { Driver } = harness;
const MiB = 1024 * 1024;

function openBridge(address) {
  const url = new URL(address);
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(`ws://${url.host}/__tw/ipc?token=${url.searchParams.get('token')}`, {
      origin: url.origin,
    });
    socket.once('open', () => resolve(socket));
    socket.once('error', reject);
  });
}

function residentMiB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]) / 1024;
}

// Calls on `socket` one after another until `done` resolves; resolves with the longest round trip in ms.
async function longestWhile(socket, done) {
  let finished = false;
  done.then(() => (finished = true));
  let id = 1000;
  let longest = 0;
  while (!finished) {
    const call = ++id;
    const start = performance.now();
    await new Promise((resolve) => {
      const on = (data) => {
        if (JSON.parse(String(data)).id === call) {
          socket.off('message', on);
          resolve();
        }
      };
      socket.on('message', on);
      socket.send(JSON.stringify({ id: call, cmd: 'dictate_is_active', args: {} }));
    });
    longest = Math.max(longest, performance.now() - start);
  }
  return longest;
}

function answerTo(socket, id) {
  return new Promise((resolve) => {
    const on = (data) => {
      if (JSON.parse(String(data)).id === id) {
        socket.off('message', on);
        resolve();
      }
    };
    socket.on('message', on);
  });
}

const frames = {
  'deep ([ x 16 MiB)': () => {
    const head = '{"id":1,"cmd":"dictate_is_active","args":';
    return head + '['.repeat(16 * MiB - head.length);
  },
  'flat (16 MiB array)': () => {
    const head = '{"id":1,"cmd":"plugin:event|emit","args":{"event":"bench","payload":[0';
    const tail = ']}}';
    return head + ',0'.repeat((16 * MiB - head.length - tail.length) / 2) + tail;
  },
};

console.log('one 16 MiB frame from main while the HUD calls; driver resident memory in MiB');
console.log(`${'frame'.padEnd(22)}${'HUD max ms'.padStart(11)}${'RSS before'.padStart(11)}${'RSS after'.padStart(11)}`);
// The read buffer is given back after a large frame: what a frame leaves behind stays under this.
const GROWTH_GOAL_MIB = 8;
const grown = [];
for (const [name, make] of Object.entries(frames)) {
  const driver = await Driver.start();
  try {
    const main = await openBridge(await driver.address('main'));
    const hud = await openBridge(await driver.address('dictate-hud'));
    await longestWhile(hud, new Promise((r) => setTimeout(r, 300)));
    const before = residentMiB(driver.child.pid);
    const text = make();
    // The deep frame is answered with its refusal, the flat one with null once emitted.
    const answered = answerTo(main, 1);
    main.send(text);
    const longest = await longestWhile(hud, answered);
    // Whatever the frame left behind is freed by now.
    await longestWhile(hud, new Promise((r) => setTimeout(r, 500)));
    const after = residentMiB(driver.child.pid);
    console.log(
      `${name.padEnd(22)}${longest.toFixed(1).padStart(11)}${before.toFixed(0).padStart(11)}${after.toFixed(0).padStart(11)}`,
    );
    grown.push(after - before);
    main.terminate();
    hud.terminate();
  } finally {
    await driver.stop();
  }
}
const most = Math.max(...grown);
console.log(`resident memory left by a frame: at most ${most.toFixed(0)} MiB (goal: at most ${GROWTH_GOAL_MIB} MiB) ${
  most <= GROWTH_GOAL_MIB ? 'MET' : 'NOT MET'}`);
