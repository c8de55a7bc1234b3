// The texts that name the desktop: the Linux desktop's own words only where the native side says it is Linux.
import { afterEach, describe, expect, it } from 'vitest';
import { makeFakeBridge } from '../test/fakeBridge';
import { idleHint } from '../recording/recorder';
import { setupTexts } from '../shell/SetupFlow';
import { modelPlacesText, MODEL_PLACES } from '../dictation/model';
import { forDesktop, onLinuxDesktop } from './desktop';

const OTHER_SYSTEM = /Mac|macOS|System Settings|Privacy & Security|Apple|⌘|Windows/;

afterEach(() => {
  delete window.__TALLOWICK_INTERNALS__;
});

describe('the desktop the native side names', () => {
  it.each([
    ['no bridge', undefined, false],
    ['a bridge that names no desktop', makeFakeBridge(), false],
    ['a bridge of another desktop', makeFakeBridge('main', 'windows'), false],
    ['the Linux desktop', makeFakeBridge('main', 'linux'), true],
  ])('%s: Linux %s', (_, bridge, linux) => {
    if (bridge) window.__TALLOWICK_INTERNALS__ = bridge;
    expect(onLinuxDesktop()).toBe(linux);
    expect(forDesktop('other', 'linux')).toBe(linux ? 'linux' : 'other');
  });

  it('on the Linux desktop no text names another system; elsewhere the texts stay as they were', () => {
    window.__TALLOWICK_INTERNALS__ = makeFakeBridge('main', 'linux');
    const setup = setupTexts(true);
    const linux = [...Object.values(setup).filter((t) => typeof t === 'string'), setup.micFailed('why'), idleHint('system'), modelPlacesText()];
    for (const text of linux) expect(text).not.toMatch(OTHER_SYSTEM);
    expect(setup.settingsButton).toBeNull();
    expect(modelPlacesText()).not.toMatch(/ggml|resources\/|models\//);

    delete window.__TALLOWICK_INTERNALS__;
    expect(idleHint('system')).toBe('Capture audio from Zoom, Teams, browsers — anything playing on your Mac.');
    expect(modelPlacesText()).toBe(MODEL_PLACES);
    expect(setupTexts(false).welcome).toContain("We'll ask for two permissions");
  });
});
