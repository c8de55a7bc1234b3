// Typing into the comment field of the recording detail page, through the program, the cloud stand-in and
// headless Chromium: a recording with a two-hour transcript (about 20,000 words) and 500 comments against
// the same recording with an empty transcript (and the same comments), in the same run. One keystroke is
// measured in the page from the change of the field's text to the end of the style and layout work it causes
// (the change event, React's render and commit, then a forced layout); the draft ends in an "@" mention query,
// so the suggestions open and filter too. Prints the medians and 95th percentiles of both, their ratio
// (goal: at most 2) and the large page's median against 16 ms, and the time each page took to show. Always
// exits 0 once it has measured. Needs `npm ci` in tests/e2e (playwright-core) and a built driver
// (scripts/build). `node bench/interface/detail_typing.mjs [keystrokes]` (default 400 on each page).
const KEYSTROKES = Number(process.argv[2] ?? 400);
const RATIO_GOAL = 2;
const MS_GOAL = 16;
const WORDS = 20_000;
const COMMENTS = 500;

let harness;
try {
  harness = await import('../../tests/e2e/harness.mjs');
} catch (error) {
  console.error(`detail_typing: cannot load the e2e helper (run npm ci in tests/e2e first): ${error.message}`);
  process.exit(1);
}
const { startCloudSession } = harness;

const VOCABULARY = 'the upload page progress bar release notes friday team review customer design call we will ship it next week'.split(' ');
function transcript(words) {
  const out = [];
  for (let i = 0; i < words; i++) {
    if (i % 18 === 0) out.push(i % 36 === 0 ? '\nAnn:' : '\nSam:');
    out.push(VOCABULARY[(i * 7 + (i >> 3)) % VOCABULARY.length]);
  }
  return out.join(' ').trim();
}

const USERS = [
  { id: 'u-ann', email: 'ann@example.test', name: 'Ann Example', token: 'bench-token' },
  { id: 'u-sam', email: 'sam@example.test', name: 'Sam Lee', token: 'tok-sam' },
  { id: 'u-sasha', email: 'sasha@example.test', name: 'Sasha Park', token: 'tok-sasha' },
];
const start = Date.now() - 3 * 86_400_000;
const comments = Array.from({ length: COMMENTS }, (_, i) => ({
  id: `c-${i}`,
  body: i % 3 === 0 ? `@Sam Lee can you check part ${i} of the notes?` : `Comment number ${i}: looks fine to me.`,
  bodyMentions: i % 3 === 0 ? [{ offset: 0, length: 8 }] : [],
  authorId: USERS[i % USERS.length].id,
  createdAt: new Date(start + i * 60_000).toISOString(),
  deletedAt: i % 50 === 7 ? new Date(start + i * 60_000 + 1000).toISOString() : null,
  parentCommentId: null,
}));
const recording = (id, title, fullText) => ({
  id,
  title,
  type: 'meeting',
  mediaType: 'audio',
  status: 'ready',
  durationSeconds: 7200,
  createdAt: new Date(start).toISOString(),
  transcript: { fullText },
  summary: { sections: { tldr: 'A long meeting.', keyTakeaways: ['One', 'Two'], decisions: ['Ship'] } },
  actionItems: [{ id: 'a1', text: 'Write the notes', isCompleted: false }],
  comments,
});

const session = await startCloudSession({
  cloud: {
    users: USERS,
    recordings: [recording('rec-long', 'Two-hour meeting', transcript(WORDS)), recording('rec-empty', 'Empty transcript', '')],
  },
});

// In the page: types `count` characters one by one into the comment field and answers the time of each.
function typeInPage(count) {
  const area = document.querySelector('textarea[aria-label="Comment"]');
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
  const draft = 'Thanks for the notes, this is a fairly long comment about the meeting and then @sa';
  const times = [];
  let text = '';
  area.focus();
  for (let i = 0; i < count; i++) {
    // Start a fresh draft before the field's limit; each draft ends in a mention query.
    text = i % draft.length === 0 ? draft[0] : text + draft[i % draft.length];
    const t0 = performance.now();
    setter.call(area, text);
    area.setSelectionRange(text.length, text.length);
    area.dispatchEvent(new Event('input', { bubbles: true }));
    void document.body.offsetHeight;
    void area.getBoundingClientRect();
    times.push(performance.now() - t0);
  }
  return times;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];

try {
  await session.context.addInitScript(() => window.localStorage.setItem('tallowick_setup_complete', 'true'));
  const page = await session.openMain();
  await session.signIn('bench-token');
  await page.locator('li[data-recording="rec-long"]').waitFor({ timeout: 60_000 });

  const measure = async (id, shown) => {
    const t0 = Date.now();
    await page.locator(`li[data-recording="${id}"]`).click();
    await page.locator('[data-page="recording-detail"] [data-comment="c-499"]').waitFor({ timeout: 60_000 });
    if (shown) await page.getByText(shown, { exact: false }).first().waitFor({ timeout: 60_000 });
    const showMs = Date.now() - t0;
    await page.evaluate(typeInPage, 20); // warm-up
    const times = await page.evaluate(typeInPage, KEYSTROKES);
    await page.getByRole('button', { name: 'Back' }).click();
    await page.locator('[data-page="home"]').waitFor({ timeout: 60_000 });
    await page.locator(`li[data-recording="rec-long"]`).waitFor({ timeout: 60_000 });
    return { showMs, times };
  };

  // Alternate the two pages so that neither always runs on a warmer page.
  const long = { showMs: [], times: [] };
  const empty = { showMs: [], times: [] };
  for (let round = 0; round < 2; round++) {
    for (const [into, id, shown] of round === 0
      ? [[long, 'rec-long', 'Transcript'], [empty, 'rec-empty', null]]
      : [[empty, 'rec-empty', null], [long, 'rec-long', 'Transcript']]) {
      const r = await measure(id, shown);
      into.showMs.push(r.showMs);
      into.times.push(...r.times);
    }
  }

  const ratio = median(long.times) / median(empty.times);
  const f = (x) => x.toFixed(3);
  console.log(`recording detail, typing into the comment field (${COMMENTS} comments; ${long.times.length} keystrokes each)`);
  console.log(`  ${WORDS}-word transcript: median ${f(median(long.times))} ms, p95 ${f(p95(long.times))} ms per keystroke; page shown in ${long.showMs.join(', ')} ms`);
  console.log(`  empty transcript:      median ${f(median(empty.times))} ms, p95 ${f(p95(empty.times))} ms per keystroke; page shown in ${empty.showMs.join(', ')} ms`);
  console.log(`  ratio long/empty: ${ratio.toFixed(2)} (goal: at most ${RATIO_GOAL}) ${ratio <= RATIO_GOAL ? 'met' : 'NOT met'}`);
  console.log(
    `  long median: ${f(median(long.times))} ms (goal: at most ${MS_GOAL} ms) ${median(long.times) <= MS_GOAL ? 'met' : 'NOT met'}`,
  );
} finally {
  await session.close();
}
