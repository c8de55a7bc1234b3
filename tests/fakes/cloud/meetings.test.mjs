// The stand-in's meeting roads: tiers by the link's host, recordings that turn ready on a schedule, the road's log.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { meetingRoad, withMeetingRoads } from './meetings.mjs';
import { ApiState } from './state.mjs';
import { makeUploads } from './uploads.mjs';

const AUTH = { authorization: 'Bearer token-1' };

function stateWith(options) {
  return withMeetingRoads(new ApiState(options), options);
}
function call(state, method, path, { query = '', body } = {}) {
  return state.call(method, state.route(method, path), { ...AUTH, query: new URLSearchParams(query), body });
}

test('previewTiers answer by the parsed host; previewTier still answers every link', () => {
  const state = stateWith({ previewTiers: { 'zoom.us': 'bot', 'meet.google.com': 'privacy_mode' } });
  const tier = (link) => call(state, 'GET', 'capture/preview', { query: `url=${encodeURIComponent(link)}` }).body.tier;
  assert.equal(tier('https://us02web.zoom.us/j/1'), 'bot');
  assert.equal(tier('https://meet.google.com/abc-defg-hij'), 'privacy_mode');
  // Not a host of the table: the default by the link.
  assert.equal(tier('https://teams.microsoft.com/l/1'), 'teams_native');
  state.previewTier = 'zoom_rtms';
  assert.equal(tier('https://zoom.us/j/1'), 'zoom_rtms');
  assert.throws(() => state.call('GET', state.route('GET', 'capture/preview'), { query: new URLSearchParams('url=x') }), /Unauthorized/);
});

test('readyAfterMs makes a processed recording ready later, and clear ends the timers', async () => {
  const uploads = makeUploads({ readyAfterMs: 20 });
  const soon = { status: 'transcribing' };
  uploads.started(soon);
  while (soon.status !== 'ready') await new Promise((r) => setImmediate(r));
  const never = { status: 'transcribing' };
  uploads.started(never);
  uploads.clear();
  await new Promise((r) => setTimeout(r, 40));
  assert.equal(never.status, 'transcribing');
});

test('meetingRoad lists the road\'s requests in order, without preflights', () => {
  const log = [
    { method: 'OPTIONS', route: 'bot/upcoming' },
    { method: 'GET', route: 'zoom/live' },
    { method: 'GET', route: 'recordings' },
    { method: 'GET', route: 'bot/upcoming' },
    { method: 'GET', route: 'capture/preview' },
    { method: 'POST', route: 'bot/join', body: { meetingUrl: 'https://zoom.us/j/1' } },
  ];
  assert.deepEqual(meetingRoad({ requests: log }), [
    'GET zoom/live',
    'GET bot/upcoming',
    'GET capture/preview',
    'POST bot/join https://zoom.us/j/1',
  ]);
});
