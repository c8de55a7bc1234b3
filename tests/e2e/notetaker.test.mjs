// The notetaker through the program, the cloud stand-in and Chromium: the home page's short list of upcoming
// meetings with a skip and a send, its "more upcoming" link to the send-notetaker page, and that page's pasted
// link and session list. Screenshots of both are kept in $TW_E2E_ARTIFACTS.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { eventually, repoRoot, startCloudSession } from './harness.mjs';

const WAIT = { timeout: 30_000 };
const artifactsDir = process.env.TW_E2E_ARTIFACTS ?? join(repoRoot, 'build', 'e2e-artifacts');
const inMinutes = (m) => new Date(Date.now() + m * 60_000).toISOString();

const event = (id, minutes, fields) => ({
  id,
  provider: 'google',
  title: `Meeting ${id}`,
  startTime: inMinutes(minutes),
  attendeeCount: 3,
  isRecurring: false,
  recurringEventId: null,
  isScheduled: false,
  ...fields,
});
const EVENTS = [
  event('e1', 20, { title: 'Design review', isScheduled: true, isRecurring: true, recurringEventId: 'ser-1' }),
  event('e2', 45, { title: 'Customer call', meetingUrl: 'https://zoom.us/j/555' }),
  event('e3', 90, { title: 'Planning', meetingUrl: 'https://meet.google.com/abc-defg-hij', attendeeCount: 1 }),
  event('e4', 200, { title: 'One more' }),
  event('e5', 300, { title: 'And another' }),
];

let session;
let page;

before(async () => {
  session = await startCloudSession({
    cloud: {
      users: [{ id: 'u1', email: 'ann@example.test', name: 'Ann', token: 'tok', botAutoJoinEnabled: false }],
      events: EVENTS,
      meetings: [{ botStatus: 'recording', statusDetail: null, meetingPlatform: 'teams', meetingUrl: 'https://teams.microsoft.com/l/x' }],
    },
  });
  await session.context.addInitScript(() => window.localStorage.setItem('tallowick_setup_complete', 'true'));
  page = await session.openMain();
  await session.signIn('tok');
  await page.locator('[data-upcoming="compact"]').waitFor(WAIT);
});

after(() => session?.close());

test('the home page shows three upcoming meetings with their plans and "2 more upcoming →"', async () => {
  const list = page.locator('[data-upcoming="compact"]');
  assert.equal(await list.locator('[data-meeting]').count(), 3);
  assert.match(await list.locator('[data-meeting="e1"]').innerText(), /In 20 min · 3 attendees · ↻[\s\S]*Notetaker scheduled[\s\S]*Skip/);
  assert.match(await list.locator('[data-meeting="e2"]').innerText(), /Manual[\s\S]*Send Notetaker/);
  assert.match(await list.locator('[data-meeting="e3"]').innerText(), /1 attendee\b/);
  await list.getByText('2 more upcoming →').waitFor(WAIT);
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, 'home-upcoming.png') });
});

test('a recurring skip asks twice and excludes the series, then the list is read again', async () => {
  const questions = [];
  const answer = (dialog) => {
    questions.push(dialog.message());
    void (questions.length === 1 ? dialog.dismiss() : dialog.accept());
  };
  page.on('dialog', answer);
  const list = page.locator('[data-upcoming="compact"]');
  await list.locator('[data-meeting="e1"]').getByRole('button', { name: 'Skip' }).click();
  await waitFor(() => session.cloud.requestsTo('bot/exclusions', 'POST').length === 1);
  page.off('dialog', answer);
  assert.deepEqual(questions, [
    'Skip just this meeting? Click OK for just this one, Cancel to skip the whole series.',
    'Skip every meeting in this series?',
  ]);
  assert.deepEqual(session.cloud.requestsTo('bot/exclusions', 'POST')[0].body, {
    calendarProvider: 'google',
    exclusionType: 'series',
    recurringEventId: 'ser-1',
    eventTitle: 'Design review',
  });
  await waitFor(() => session.cloud.requestsTo('bot/upcoming', 'GET').length >= 2);
});

test('"Send Notetaker" on an entry sends the bot with its link and title', async () => {
  const list = page.locator('[data-upcoming="compact"]');
  await list.locator('[data-meeting="e2"]').getByRole('button', { name: 'Send Notetaker' }).click();
  await waitFor(() => session.cloud.requestsTo('bot/join', 'POST').length === 1);
  assert.deepEqual(session.cloud.requestsTo('bot/join', 'POST')[0].body, {
    meetingUrl: 'https://zoom.us/j/555',
    title: 'Customer call',
    source: 'desktop',
  });
});

test('the send-notetaker page: the full list, a pasted link sent trimmed, the sessions and their removal', async () => {
  await page.getByText('2 more upcoming →').click();
  const notetaker = page.locator('[data-page="send-notetaker"]');
  await notetaker.getByText('Upcoming meetings').waitFor(WAIT);
  assert.equal(await notetaker.locator('[data-meeting]').count(), 5);
  // The bot of the earlier send joins; the one already recording has no close button.
  await notetaker.getByText('Connecting to meeting...').waitFor(WAIT);
  await notetaker.getByText('Active Sessions').waitFor(WAIT);
  assert.equal(await notetaker.locator('[data-session]').count(), 2);
  const recordingRow = notetaker.locator('[data-session]', { hasText: 'Recording' });
  assert.equal(await recordingRow.getByRole('button', { name: 'Remove' }).count(), 0);

  await notetaker.getByLabel('Paste a meeting URL').fill('   https://meet.google.com/xyz-abcd-efg  ');
  await notetaker.getByRole('button', { name: 'Send Notetaker' }).first().click();
  await waitFor(() => session.cloud.requestsTo('bot/join', 'POST').length === 2);
  assert.deepEqual(session.cloud.requestsTo('bot/join', 'POST')[1].body, { meetingUrl: 'https://meet.google.com/xyz-abcd-efg' });
  await page.waitForFunction(() => document.querySelectorAll('[data-session]').length === 3, null, WAIT);
  assert.equal(await notetaker.getByLabel('Paste a meeting URL').inputValue(), '');
  await page.screenshot({ path: join(artifactsDir, 'send-notetaker.png') });
  console.log(`screenshots: ${join(artifactsDir, 'home-upcoming.png')}, ${join(artifactsDir, 'send-notetaker.png')}`);

  // While bots join, the sessions are read every 2 s.
  const polls = () => session.cloud.requestsTo('bot/meetings', 'GET').map((r) => r.at);
  await waitFor(() => polls().length >= 4);
  const times = polls();
  const gaps = times.slice(1).map((t, i) => t - times[i]);
  assert.ok(gaps.at(-1) < 4_000, `polled every 2 s while joining: ${gaps}`);

  const joining = notetaker.locator('[data-session]', { hasText: 'Connecting to meeting...' });
  await joining.first().getByRole('button', { name: 'Remove' }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-session]').length === 2, null, WAIT);
  assert.equal(session.cloud.requestsTo('bot/meetings/{meetingId}', 'DELETE').length, 1);
});

const waitFor = (condition, ms = WAIT.timeout) => eventually(condition, { ms });
