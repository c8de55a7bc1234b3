// The recording detail page through the program, the cloud stand-in and Chromium: opened from the home list,
// its summary and thread, a comment with a mention posted and deleted again, a rename and an action item; a
// screenshot of the page is kept in $TW_E2E_ARTIFACTS.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { repoRoot, startCloudSession } from './harness.mjs';
import { ago, ANN_TOKEN, designReview, TEAM } from './team.mjs';

const WAIT = { timeout: 30_000 };
const artifactsDir = process.env.TW_E2E_ARTIFACTS ?? join(repoRoot, 'build', 'e2e-artifacts');
const RECORDING = designReview({
  transcript: { fullText: 'Ann: Let us look at the new upload page.\nSam: The progress bar <b>jumps</b> at the end.' },
  summary: {
    sections: {
      tldr: 'The upload page ships once the progress bar is fixed.',
      keyTakeaways: ['The progress bar jumps at 100 %', 'Uploads of large files work'],
      decisions: ['Ship on Friday'],
    },
  },
  actionItems: [
    { id: 'ai-1', text: 'Fix the progress bar', isCompleted: false },
    { id: 'ai-2', text: 'Book the demo', isCompleted: true },
  ],
  comments: [
    { id: 'c-1', body: 'Looks good to me', bodyMentions: [], authorId: 'u-sam', createdAt: ago(42), deletedAt: null, parentCommentId: null },
    { id: 'c-2', body: 'Never mind', bodyMentions: [], authorId: 'u-ann', createdAt: ago(30), deletedAt: ago(29), parentCommentId: null },
  ],
});

let session;
let page;

before(async () => {
  session = await startCloudSession({ cloud: { users: TEAM, recordings: [RECORDING] } });
  await session.context.addInitScript(() => window.localStorage.setItem('tallowick_setup_complete', 'true'));
  page = await session.openMain();
  await session.signIn(ANN_TOKEN);
  await page.locator('li[data-recording="rec-1"]').click(WAIT);
  await page.locator('[data-page="recording-detail"] h1', { hasText: 'Design review' }).waitFor(WAIT);
});

after(() => session?.close());

test('the detail shows its summary, sections, transcript as text, and the thread with a deleted entry', async () => {
  const detail = page.locator('[data-page="recording-detail"]');
  await detail.getByText('The upload page ships once the progress bar is fixed.').waitFor(WAIT);
  await detail.getByText('Comments (1)').waitFor(WAIT);
  for (const text of ['Action Items (1/2)', 'Key Takeaways', 'Decisions', 'Ship on Friday', 'Transcript', '30:34']) {
    await detail.getByText(text, { exact: true }).first().waitFor(WAIT);
  }
  assert.equal(await detail.locator('[data-comment="c-2"]').innerText().then((t) => t.includes('[deleted]')), true);
  assert.match(await detail.locator('[data-comment="c-2"]').innerText(), /This comment was deleted\./);
  assert.equal(await detail.locator('b').count(), 0, 'the transcript is text, not HTML');
  assert.match(await detail.innerText(), /<b>jumps<\/b>/);
});

test('a comment with a mention chosen from the suggestions is posted and shown; then deleted', async () => {
  const field = page.getByRole('textbox', { name: 'Comment' });
  await field.click();
  await field.pressSequentially('Thanks @sa');
  const options = page.getByRole('option');
  await options.first().waitFor(WAIT);
  assert.deepEqual(await options.allInnerTexts(), ['Sam Lee', 'Sasha Park']);
  await page.getByRole('option', { name: 'Sam Lee' }).click();
  await field.pressSequentially('for the review');
  assert.equal(await field.inputValue(), 'Thanks @Sam Lee for the review');
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, 'detail-mention.png') });

  await page.getByRole('button', { name: 'Post', exact: true }).click();
  await page.getByText('Comments (2)').waitFor(WAIT);
  const [posted] = session.cloud.requestsTo('recordings/{id}/comments', 'POST');
  assert.deepEqual(posted.body, {
    body: 'Thanks @Sam Lee for the review',
    mentions: [{ offset: 7, length: 8, userId: 'u-sam', name: 'Sam Lee' }],
  });
  assert.equal(posted.headers.authorization, `Bearer ${ANN_TOKEN}`);
  const mine = page.locator('[data-comment]').last();
  assert.equal(await mine.locator('[data-mention]').innerText(), '@Sam Lee');
  assert.equal(await field.inputValue(), '');
  await page.screenshot({ path: join(artifactsDir, 'detail.png'), fullPage: true });
  console.log(`screenshots: ${join(artifactsDir, 'detail.png')}, ${join(artifactsDir, 'detail-mention.png')}`);

  page.once('dialog', (dialog) => {
    assert.equal(dialog.message(), 'Delete this comment?');
    void dialog.accept();
  });
  await mine.getByRole('button', { name: 'Delete' }).click();
  await page.getByText('Comments (1)').waitFor(WAIT);
  assert.equal(session.cloud.requestsTo('recordings/{id}/comments/{commentId}', 'DELETE').length, 1);
});

test('renaming and an action item reach the service', async () => {
  await page.locator('h1[title="Click to rename"]').click();
  const input = page.getByRole('textbox', { name: 'Title' });
  await input.fill('  Design review, take two ');
  await input.press('Enter');
  await page.locator('h1', { hasText: 'Design review, take two' }).waitFor(WAIT);
  assert.deepEqual(session.cloud.requestsTo('recordings/{id}', 'PATCH').map((r) => r.body), [{ title: 'Design review, take two' }]);
  await page.locator('[data-action-item="ai-1"]').click();
  await page.getByText('Action Items (2/2)').waitFor(WAIT);
  assert.equal(session.cloud.state.recordings[0].actionItems[0].isCompleted, true);
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.screenshot({ path: join(artifactsDir, 'detail-dark.png') });
  await page.emulateMedia({ colorScheme: 'light' });
});
