import { describe, expect, it } from 'vitest';
import { makeFakeBridge } from '../test/fakeBridge';
import { bannerContent, createProgress, foundUpdate, progressPercent } from './updateState';

describe('download progress', () => {
  it.each([
    [0, 0, null],
    [5_000, 0, null],
    [0, 1000, 0],
    [4, 1000, 0],
    [5, 1000, 1],
    [505, 1000, 51],
    [994, 1000, 99],
    [1000, 1000, 99],
    [1500, 1000, 99],
  ])('%d of %d bytes is %j percent', (received, total, percent) => {
    expect(progressPercent(received, total)).toBe(percent);
  });

  it('adds up the chunks against the announced total; none announced gives no percent', () => {
    const known = createProgress();
    expect(known({ event: 'Started', data: { contentLength: 200 } })).toBeUndefined();
    expect([70, 70, 60].map((chunkLength) => known({ event: 'Progress', data: { chunkLength } }))).toEqual([35, 70, 99]);
    expect(known({ event: 'Finished' })).toBeUndefined();

    const unknown = createProgress();
    unknown({ event: 'Started', data: { contentLength: null } });
    expect(unknown({ event: 'Progress', data: { chunkLength: 1_000_000 } })).toBeNull();
  });
});

describe('banner content', () => {
  it('titles each state', () => {
    expect(bannerContent({ kind: 'idle' })).toBeNull();
    expect(bannerContent({ kind: 'available', version: '1.0.7', rid: 1 })).toMatchObject({
      title: 'Version 1.0.7 is available',
      buttons: ['update', 'manual', 'later'],
      danger: false,
    });
    expect(bannerContent({ kind: 'downloading', version: '1.0.7', percent: null })?.title).toBe('Downloading update…');
    expect(bannerContent({ kind: 'downloading', version: '1.0.7', percent: 0 })?.title).toBe('Downloading update… 0%');
  });

  it.each([
    ['other', { text: 'Something went wrong installing the update. You can download it manually instead.', buttons: ['manual', 'later'] }],
    [
      'linux',
      {
        text: 'Something went wrong installing the update. You can try again or download it manually instead.',
        reason: 'apt-get could not install it',
        buttons: ['retry', 'manual', 'later'],
      },
    ],
  ])('a failed install on the %s desktop', (desktop, shown) => {
    window.__TALLOWICK_INTERNALS__ = makeFakeBridge('main', desktop === 'linux' ? 'linux' : undefined);
    try {
      const content = bannerContent({ kind: 'failed', version: '1.0.7', rid: 1, reason: 'apt-get could not install it' });
      expect(content).toEqual({ icon: 'error', title: 'Update failed', danger: true, ...shown });
    } finally {
      delete window.__TALLOWICK_INTERNALS__;
    }
  });

  it.each([
    [null, null],
    [{ rid: 3, version: '1.0.7', currentVersion: '1.0.6' }, { rid: 3, version: '1.0.7' }],
    [{ version: '1.0.7' }, null],
  ])('the check answer %j is the update %j', (answer, update) => {
    expect(foundUpdate(answer)).toEqual(update);
  });
});
