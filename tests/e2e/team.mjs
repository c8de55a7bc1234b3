// The cloud stand-in's accounts and meeting that the recording detail page is tried on: Ann, who signs in, and
// the two people her comments can mention; the meeting "Design review", five hours old, with what each test
// puts in it.

export const ago = (minutes) => new Date(Date.now() - minutes * 60_000).toISOString();

export const TEAM = [
  { id: 'u-ann', email: 'ann@example.test', name: 'Ann Example', token: 'tok-ann' },
  { id: 'u-sam', email: 'sam@example.test', name: 'Sam Lee', token: 'tok-sam' },
  { id: 'u-sasha', email: 'sasha@example.test', name: 'Sasha Park', token: 'tok-sasha' },
];
export const ANN_TOKEN = TEAM[0].token;

// The meeting with `content`: its transcript, summary, action items and comments.
export function designReview(content) {
  return {
    id: 'rec-1',
    title: 'Design review',
    type: 'meeting',
    mediaType: 'audio',
    status: 'ready',
    durationSeconds: 1834,
    createdAt: ago(300),
    ...content,
  };
}
