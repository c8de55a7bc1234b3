// The assistant page through the program, the cloud stand-in and Chromium: scripted agent steps whose
// actions go to the native agent commands, which refuse on this platform and so end each task with their
// text; a sensitive action asked for and approved; a task the agent finishes at once. A screenshot is kept in
// $TW_E2E_ARTIFACTS.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { repoRoot, startCloudSession } from './harness.mjs';

const WAIT = { timeout: 30_000 };
const artifactsDir = process.env.TW_E2E_ARTIFACTS ?? join(repoRoot, 'build', 'e2e-artifacts');

const STEPS = [
  // Task 1: a wait and a look, then the screen capture, which this platform refuses.
  { sessionCostUsd: 0.0042, computerCall: { callId: 'call-1', actions: [{ type: 'wait', ms: 50 }, { type: 'screenshot' }], pendingSafetyChecks: [] } },
  // Task 2: a sensitive click, approved, then refused by the native side.
  {
    sessionCostUsd: 0.125,
    computerCall: { callId: 'call-2', actions: [{ type: 'click', x: 120.4, y: 80, button: 'right' }], pendingSafetyChecks: [{ id: 'sc-1', code: 'sensitive_domain' }] },
  },
  // Task 3: typing, refused.
  { computerCall: { callId: 'call-3', actions: [{ type: 'type', text: 'hello' }] } },
  // Task 4: done at once.
  { done: true, text: 'Nothing to do here.' },
];

let session;
let page;

before(async () => {
  session = await startCloudSession({
    cloud: { users: [{ id: 'u1', email: 'ann@example.test', token: 'tok' }], agentSteps: STEPS },
  });
  await session.context.addInitScript(() => window.localStorage.setItem('tallowick_setup_complete', 'true'));
  page = await session.openMain();
  await session.signIn('tok');
  await page.getByRole('button', { name: 'More' }).click(WAIT);
  await page.getByText('AI Assistant').click();
  await page.locator('[data-page="assistant"]').waitFor(WAIT);
});

after(() => session?.close());

async function runTask(text) {
  await page.getByRole('textbox', { name: 'Task' }).fill(text);
  await page.getByRole('button', { name: 'Run' }).click();
}
const logLines = () => page.locator('[data-log] li').allInnerTexts();
const result = () => page.locator('[data-result]');

test('a capture refused by the native side ends the task with its text', async () => {
  await runTask('  Look at my screen  ');
  await result().getByText('The task failed.').waitFor(WAIT);
  assert.deepEqual(await logLines(), [
    'Starting…',
    '→ Wait',
    '→ Look at the screen',
    'Error: computer-use screen capture is macOS-only',
  ]);
  assert.equal(await page.locator('[data-cost]').innerText(), 'Session cost: $0.0042');
  const [first] = session.cloud.requestsTo('agent/step', 'POST');
  assert.equal(first.body.task, 'Look at my screen');
  assert.match(first.body.sessionId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
});

test('a sensitive action is asked for; approved, it reaches the native click, which refuses', async () => {
  await runTask('Open the settings');
  const panel = page.getByRole('alertdialog', { name: 'Confirm action' });
  await panel.waitFor(WAIT);
  assert.match(await panel.innerText(), /Click \(120, 80\) \[right\]/);
  assert.equal(await page.getByRole('button', { name: 'Back' }).isDisabled(), true);
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, 'assistant-confirm.png') });
  await panel.getByRole('button', { name: 'Approve' }).click();
  await result().getByText('The task failed.').waitFor(WAIT);
  assert.equal((await logLines()).at(-1), 'Error: computer-use actions are macOS-only');
  assert.equal(await page.locator('[data-cost]').innerText(), 'Session cost: $0.125');
});

test('typing is refused too; a task the agent finishes at once shows its text', async () => {
  await runTask('Type hello');
  await result().getByText('The task failed.').waitFor(WAIT);
  assert.deepEqual((await logLines()).slice(-2), ['→ Type “hello”', 'Error: computer-use actions are macOS-only']);
  await runTask('Nothing');
  await result().getByText('Nothing to do here.').waitFor(WAIT);
  assert.deepEqual(await logLines(), ['Starting…', 'Done.']);
  assert.equal(session.cloud.requestsTo('agent/step', 'POST').length, 4, 'one request per task: each ended at its first step');
  await page.screenshot({ path: join(artifactsDir, 'assistant.png') });
  console.log(`screenshots: ${join(artifactsDir, 'assistant.png')}, ${join(artifactsDir, 'assistant-confirm.png')}`);
});
