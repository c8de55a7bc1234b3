// Runs the program against the cloud stand-in with a demo account, for clicking through the interface by hand:
// starts the stand-in and a proxy that takes the service's names to it, starts the program with the settings
// that point its web views and its native side at them, and prints the command that signs in. On the desktop
// the program opens its windows; on the simulated desktop (TALLOWICK_WORLD set) it prints the main window's
// address and the browser command that reaches the stand-in under the service's names. Ctrl-C ends them all.
// scripts/run-with-cloud builds first and runs this.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { startServiceProxy } from './proxy.mjs';
import { demoData, startCloud } from './server.mjs';

const DEMO_PAIRING_CODE = '424242';

const here = dirname(fileURLToPath(import.meta.url));
const repoRoot = resolve(here, '..', '..', '..');

const USAGE = `Usage: node tests/fakes/cloud/dev.mjs [--program PATH] [--port N] [--app-port N]
  --program   the program to run (default build/src/tallowick)
  --port      the stand-in's port (default any free one)
  --app-port  the program's loopback port (default any free one)`;

function parse(argv) {
  const o = { program: join(repoRoot, 'build', 'src', 'tallowick'), port: 0, appPort: undefined };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--program') o.program = resolve(argv[++i]);
    else if (a === '--port') o.port = Number(argv[++i]);
    else if (a === '--app-port') o.appPort = argv[++i];
    else {
      console.log(USAGE);
      process.exit(a === '--help' || a === '-h' ? 0 : 2);
    }
  }
  return o;
}

const quote = (s) => `'${String(s).replace(/'/g, `'\\''`)}'`;

async function main() {
  const options = parse(process.argv.slice(2));
  const demo = demoData();
  const cloud = await startCloud({ ...demo, port: options.port });
  // A code the Corvane page can pair with (the relay tells the desktop it is paired to "VS Code (demo)").
  cloud.relay.addCode(DEMO_PAIRING_CODE, 'VS Code (demo)');
  const proxy = await startServiceProxy(cloud);
  const dir = mkdtempSync(join(tmpdir(), 'tw-dev-'));
  const socket = join(dir, 'instance.sock');
  const programEnv = {
    ...cloud.env,
    ...proxy.env,
    TALLOWICK_INSTANCE_SOCKET: socket,
    ...(options.appPort ? { TALLOWICK_PORT: options.appPort } : {}),
  };
  const program = spawn(options.program, [], { stdio: ['ignore', 'inherit', 'pipe'], env: { ...process.env, ...programEnv } });
  let stopping = false;
  const stop = async (code) => {
    if (stopping) return;
    stopping = true;
    if (program.exitCode === null && program.signalCode === null) program.kill('SIGTERM');
    await proxy.close();
    await cloud.close();
    rmSync(dir, { recursive: true, force: true });
    process.exit(code);
  };
  program.on('error', (error) => {
    console.error(`cannot start ${options.program}: ${error.message} (build it with scripts/build)`);
    stop(1);
  });
  program.on('exit', (code, signal) => {
    if (!stopping) console.error(`the program ended (${signal ?? code})`);
    stop(code ?? 1);
  });
  process.on('SIGINT', () => stop(0));
  process.on('SIGTERM', () => stop(0));

  const token = demo.users[0].token;
  const env = Object.entries(programEnv)
    .filter(([k]) => k === 'TALLOWICK_INSTANCE_SOCKET')
    .map(([k, v]) => `${k}=${quote(v)}`)
    .join(' ');
  const signIn = `Sign in (a later launch hands the link over, as the website does):
  ${env} ${quote(options.program)} ${quote(`tallowick://auth?token=${token}`)}

Pair on the Corvane page with the code ${DEMO_PAIRING_CODE} (once; the relay keeps what the page sends).

Ctrl-C ends the program and the stand-in.`;
  createInterface({ input: program.stderr }).on('line', (line) => {
    process.stderr.write(`${line}\n`);
    const served = /^\[tallowick\] the windows' pages are served on (\S+)/.exec(line);
    if (served) {
      cloud.setAppOrigin(new URL(served[1]).origin);
      console.log(`
The cloud stand-in: ${cloud.origin} (as ${cloud.apiOrigin}); demo user ${demo.users[0].email}, token ${token}

The program's windows are on the desktop.

${signIn}`);
      return;
    }
    const m = /^\[tallowick\] window "main": open (\S+)/.exec(line);
    if (!m) return;
    const address = m[1];
    cloud.setAppOrigin(new URL(address).origin);
    const browser = [
      'chromium',
      `--user-data-dir=${quote(join(dir, 'browser-profile'))}`,
      ...cloud.chromiumArgs.map(quote),
      quote(address),
    ].join(' ');
    console.log(`
The cloud stand-in: ${cloud.origin} (as ${cloud.apiOrigin}); demo user ${demo.users[0].email}, token ${token}

The main window: ${address}

Open it in a browser that reaches the stand-in under the service's names and trusts its certificate:
  ${browser}

${signIn}`);
  });
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
