// The C++ layers include one another in one direction only: base/ nothing above it; the platform interfaces
// (platform/include/) base/ alone; each backend of platform/ the interfaces and the backends it is built on;
// host/ no backend and nothing of src/; src/ no backend, but for the program's choice of one
// (src/app/program.cpp). Tests, benches and fuzzers drive the backends and may include any of them. A wrong
// include fails here with its file and line, beside the build, whose include roots refuse most of them too.
//
//   node --test tests/layers/
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

const layers = { base: ['base'], interfaces: ['base', 'platform'] };
layers.host = [...layers.interfaces, 'host', 'assets', 'net', 'permissions'];
layers.src = [...layers.host, 'app', 'config', 'dictate', 'meeting', 'recording'];
// Every folder of platform/ but the interfaces' is a backend, and so is the loopback queue that two of them share.
const backends = [
  ...readdirSync(join(root, 'platform'), { withFileTypes: true })
    .filter((e) => e.isDirectory() && e.name !== 'include')
    .map((e) => e.name),
  'loopback_queue.hpp',
];
// The project's include roots: an include that starts with none of them is a library's or a sibling file's.
const roots = new Set([...layers.src, ...backends]);
// The backends each backend is built on, besides the interfaces and its own folder.
const builtOn = {
  sim: ['capture', 'loopback_queue.hpp'],
  x11: ['capture'],
  pulse: ['loopback_queue.hpp'],
  // The real desktop: every Linux backend, and never the simulated one.
  desktop: backends.filter((b) => b !== 'sim' && b !== 'desktop'),
};

// The first rule whose folder holds the file says which roots it may include.
export const rules = [
  ['base/', layers.base],
  ['platform/include/', layers.interfaces],
  ...backends.map((name) => [`platform/${name}/`, [...layers.interfaces, name, ...(builtOn[name] ?? [])]]),
  ['platform/', [...layers.interfaces, 'loopback_queue.hpp']],
  ['host/', layers.host],
  ['src/app/program.cpp', [...layers.src, ...backends]],
  ['src/', layers.src],
];

// Why the file may not include the path, or null when it may.
export function fault(file, path) {
  const first = path.split('/')[0];
  if (!roots.has(first)) return null;
  const rule = rules.find(([folder]) => file.startsWith(folder));
  if (!rule || rule[1].includes(first)) return null;
  return `"${path}": ${rule[0]} may include ${rule[1].join(', ')}`;
}

function* sources(dir) {
  for (const entry of readdirSync(join(root, dir), { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* sources(path);
    else if (/\.(c|cc|cpp|h|hpp|in)$/.test(entry.name)) yield path;
  }
}

test('the judge of one include', () => {
  const cases = [
    ['src/app/program.cpp', 'sim/world.hpp', true],
    ['src/app/commands.cpp', 'sim/world.hpp', false],
    ['src/recording/screenshot.cpp', 'capture/ffmpeg_encoder.hpp', false],
    ['host/src/app.cpp', 'x11/windows.hpp', false],
    ['host/src/app.cpp', 'app/assembly.hpp', false],
    ['platform/desktop/real_desktop.cpp', 'sim/world.hpp', false],
    ['platform/desktop/real_desktop.cpp', 'capture/ffmpeg_encoder.hpp', true],
    ['platform/sim/world.hpp', 'capture/ffmpeg_encoder.hpp', true],
    ['platform/pulse/loopback.cpp', 'loopback_queue.hpp', true],
    ['platform/gtk/tray.cpp', 'x11/connection.hpp', false],
    ['platform/include/platform/services.hpp', 'sim/world.hpp', false],
    ['platform/windows.cpp', 'host/app.hpp', false],
    ['base/src/log.cpp', 'platform/clock.hpp', false],
    ['src/recording/png_file.cpp', 'fmt/format.h', true],
    ['src/dictate/model.cpp', 'model_internal.hpp', true],
  ];
  for (const [file, path, allowed] of cases) assert.equal(fault(file, path) === null, allowed, `${file}: ${path}`);
});

test('every include of base/, platform/, host/ and src/ points down the layers', () => {
  const faults = [];
  for (const dir of ['base', 'platform', 'host', 'src'])
    for (const file of sources(dir))
      readFileSync(join(root, file), 'utf8')
        .split('\n')
        .forEach((line, i) => {
          const m = /^\s*#\s*include\s*"([^"]+)"/.exec(line);
          const why = m && fault(file, m[1]);
          if (why) faults.push(`${file}:${i + 1}: ${why}`);
        });
  assert.deepEqual(faults, []);
});
