// Every command the README gives a reader, run in its shortest form against the built tree, so that a script,
// target, file or benchmark it names cannot go missing unseen. The README's commands are its code spans that
// begin with a program of ours or with one of the tools it tells the reader to use; a span that begins so and
// that this test cannot check fails it, so a new kind of command comes with its check.
//
//   node --test tests/readme/     (TW_BUILD_DIR: the build, default <repo>/build; TW_CHECK_PACKAGE=1: the
//                                  package that scripts/package built must be there too)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { accessSync, constants, existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { benches } from '../../bench/smoke.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const build = process.env.TW_BUILD_DIR ?? join(root, 'build');
const read = (file) => readFileSync(join(root, file), 'utf8');

// The code spans of a Markdown text, blanks and line breaks inside them as one space.
export function codeSpans(text) {
  return [...text.matchAll(/`([^`]+)`/g)].map((m) => m[1].replace(/\s+/g, ' ').trim());
}

// What a span is: the kind of command (and so the check it gets), or null for a span that is no command.
export function kindOf(span) {
  const first = span.split(' ')[0];
  if (benches.some((b) => b.readme === span)) return 'bench';
  if (first.startsWith('scripts/')) return 'script';
  if (first === 'tests/desktop/session') return span.endsWith('-- COMMAND') ? 'session' : 'unknown';
  if (first === 'ninja') return 'target';
  if (first === 'ctest') return 'ctest';
  if (first === 'sudo' && span.includes(' apt install ')) return 'package';
  if (first === 'npm') return span === 'npm ci' ? 'npm' : 'unknown';
  if (['node', 'taskset', 'cmake', 'cpack', 'sudo', 'tests/'].includes(first) || /^build\/bench\/./.test(first))
    return 'unknown';
  return null;
}

const run = (command, args, options = {}) =>
  spawnSync(command, args, { cwd: root, encoding: 'utf8', timeout: 180_000, ...options });
const shown = (r) => `exit ${r.status ?? r.signal}\n${r.stdout}\n${r.stderr}`;

const readme = read('README.md');
const commands = [...new Set(codeSpans(readme))].filter((s) => kindOf(s) !== null);

test('the README names each kind of command this test checks', () => {
  assert.ok(commands.length > 10, `only ${commands.length} commands found in the README`);
  for (const kind of ['script', 'session', 'target', 'ctest', 'package', 'bench'])
    assert.ok(commands.some((c) => kindOf(c) === kind), `no ${kind} command found in the README`);
});

for (const command of commands) {
  test(`README: ${command}`, () => {
    const words = command.split(' ');
    switch (kindOf(command)) {
      case 'script': {
        const script = join(root, words[0]);
        accessSync(script, constants.X_OK);
        const r = run(script, ['--help']);
        assert.equal(r.status, 0, `${words[0]} --help: ${shown(r)}`);
        assert.match(r.stdout, /\w/, `${words[0]} --help printed nothing`);
        break;
      }
      case 'session': {
        const r = run('bash', [join(root, 'tests/desktop/session'), '--', 'true']);
        assert.equal(r.status, 0, `tests/desktop/session -- true: ${shown(r)}`);
        break;
      }
      case 'target': {
        const [, flag, dir, ...targets] = words;
        assert.equal(`${flag} ${dir}`, '-C build', `a ninja command of the README builds in build/: ${command}`);
        for (const target of targets) {
          const r = run('ninja', ['-C', build, '-t', 'query', target]);
          assert.equal(r.status, 0, `no ninja target ${target}: ${shown(r)}`);
        }
        break;
      }
      case 'ctest': {
        const args = words.slice(1).map((w) => (w === 'build' ? build : w));
        const r = run('ctest', [...args, '-N']);
        assert.equal(r.status, 0, shown(r));
        const listed = Number(/Total Tests: (\d+)/.exec(r.stdout)?.[1] ?? 0);
        assert.ok(listed > 0, `${command} lists no test: ${shown(r)}`);
        break;
      }
      case 'package': {
        const file = words.find((w) => w.endsWith('.deb'));
        const version = /project\(tallowick [^)]*VERSION ([\d.]+)\)/.exec(read('CMakeLists.txt'))[1];
        const arch = run('dpkg', ['--print-architecture']).stdout.trim();
        assert.match(file, new RegExp(`/tallowick_${version.replace(/\./g, '\\.')}_${arch}\\.deb$`),
          `the README's package is not this version's (${version}, ${arch})`);
        if (process.env.TW_CHECK_PACKAGE === '1') {
          const r = run('dpkg-deb', ['--field', join(root, file), 'Package', 'Version']);
          assert.equal(r.status, 0, `${file}: ${shown(r)}`);
          assert.match(r.stdout, new RegExp(`Version: ${version}`));
        }
        break;
      }
      case 'npm':
        assert.ok(existsSync(join(root, 'tests/e2e/package-lock.json')), 'npm ci needs tests/e2e/package-lock.json');
        break;
      case 'bench':
        // Run in its short form by its own test (bench.<name>, bench/smoke.mjs); here only what it needs.
        for (const word of words.filter((w) => w.startsWith('build/bench/') || w.startsWith('bench/')))
          assert.ok(existsSync(word.startsWith('build/') ? join(build, word.slice(6)) : join(root, word)),
            `${command}: ${word} is missing`);
        break;
      default:
        assert.fail(`the README names a command that this test does not know how to check: ${command}`);
    }
  });
}

// The programs and scripts of bench/: every one has an entry of the table (so CI runs it) and a line of the
// README's list, and every entry names one that is there.
test('every benchmark is in the README and in the table that CI runs', () => {
  const cmake = read('bench/CMakeLists.txt');
  const programs = [...cmake.matchAll(/add_executable\((tw_\w+_bench)\b/g)].map((m) => `build/bench/${m[1]}`);
  const scripts = readdirSync(join(root, 'bench'), { withFileTypes: true })
    .filter((d) => d.isDirectory())
    .flatMap((d) => readdirSync(join(root, 'bench', d.name)).map((f) => `bench/${d.name}/${f}`))
    .filter((f) => f.endsWith('.mjs') && !/^export /m.test(read(f)));
  const inTable = (file) => benches.some((b) => b.smoke.split(' ').includes(file));
  for (const file of [...programs, ...scripts]) assert.ok(inTable(file), `${file} has no entry in bench/benches.json`);
  for (const b of benches) {
    assert.ok(commands.includes(b.readme), `bench/benches.json's ${b.name}: the README does not give "${b.readme}"`);
    const [file] = b.smoke.split(' ').filter((w) => w.startsWith('build/bench/') || /^bench\/.+\.mjs$/.test(w));
    assert.ok(file && [...programs, ...scripts].includes(file), `${b.name}: ${file ?? 'no file'} is not a bench`);
  }
});

// What docs/ARCHITECTURE.md tells a reader to build or run is built by CI too: its ninja targets exist and its
// benchmarks are those of the table.
test('the benchmarks and targets of docs/ARCHITECTURE.md are those CI builds and runs', () => {
  const doc = read('docs/ARCHITECTURE.md');
  for (const [, target] of doc.matchAll(/ninja -C build (\w+)/g)) {
    const r = run('ninja', ['-C', build, '-t', 'query', target]);
    assert.equal(r.status, 0, `docs/ARCHITECTURE.md names the target ${target}: ${shown(r)}`);
  }
  for (const [file] of doc.matchAll(/\b(?:build\/)?bench\/(?:tw_\w+_bench|\w+\/\w+\.mjs)\b/g)) {
    if (file.startsWith('bench/tw_')) continue; // a program named without its folder is caught below
    if (file.endsWith('.mjs') && /^export /m.test(read(file))) continue; // a module the benchmarks share
    assert.ok(benches.some((b) => b.smoke.split(' ').includes(file)), `docs/ARCHITECTURE.md names ${file}, which CI does not run`);
  }
  for (const [, name] of doc.matchAll(/\b(tw_\w+_bench)\b/g))
    assert.ok(benches.some((b) => b.smoke.includes(`build/bench/${name} `) || b.smoke.endsWith(`build/bench/${name}`)),
      `docs/ARCHITECTURE.md names ${name}, which CI does not run`);
});
