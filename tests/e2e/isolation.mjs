// Every browser test runs in a network namespace of its own with only the loopback interface up, so that no
// request and no name lookup of the program, the stand-ins or Chromium can leave the machine, and in a mount
// namespace of its own, where a test may mount a small file system (a disk that fills up). Importing this
// module (harness.mjs does, first) re-runs the current test file inside such namespaces when it is not in them
// yet, passes its output through and ends with its status; inside, it only checks. As root the namespaces are
// made with `unshare -n -m`, otherwise with `unshare -r -n -m` (a user namespace that maps the user to root).
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

const MARK = 'TW_E2E_NETNS';

// The network interfaces of this process's namespace (/proc/self/net follows the namespace; /sys does not).
export function interfaces() {
  return readFileSync('/proc/self/net/dev', 'utf8')
    .split('\n')
    .slice(2)
    .map((line) => line.split(':')[0].trim())
    .filter(Boolean);
}

export function isIsolated() {
  const names = interfaces();
  return names.length === 1 && names[0] === 'lo';
}

function reexec() {
  const unshare = process.getuid?.() === 0 ? ['-n', '-m'] : ['-r', '-n', '-m'];
  const inner = 'ip link set lo up && exec "$@"';
  const child = spawnSync(
    'unshare',
    [...unshare, '--', 'sh', '-c', inner, 'sh', process.execPath, ...process.execArgv, ...process.argv.slice(1)],
    { stdio: 'inherit', env: { ...process.env, [MARK]: '1' } },
  );
  if (child.error) {
    process.stderr.write(`e2e: cannot make a network namespace (${child.error.message}); the browser tests need unshare\n`);
    process.exit(1);
  }
  process.exit(child.status ?? 1);
}

if (!isIsolated()) {
  if (process.env[MARK]) {
    process.stderr.write(`e2e: still not isolated inside the network namespace: ${interfaces().join(', ')}\n`);
    process.exit(1);
  }
  reexec();
}
