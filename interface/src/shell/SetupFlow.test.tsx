import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { byText, click, fakeNative, mount, type FakeNative, type Mounted } from '../test/render';
import { SetupFlow } from './SetupFlow';
import { SETUP_COMPLETE_KEY } from './storage';

let native: FakeNative;
let setup: Mounted | null;
const onDone = vi.fn();

const progress = () => setup!.container.querySelector('[role=progressbar]')!.getAttribute('aria-valuenow');
const text = () => setup!.container.textContent ?? '';

async function start() {
  setup = await mount(<SetupFlow onDone={onDone} />, native);
  return setup;
}
async function press(label: string) {
  await click(byText(setup!.container, label));
  await setup!.settle();
}

beforeEach(() => {
  native = fakeNative();
  onDone.mockClear();
  localStorage.clear();
});
afterEach(() => {
  setup?.unmount();
  setup = null;
});

describe('first-run set-up', () => {
  it('a working microphone goes straight to the end, which is remembered', async () => {
    await start();
    expect(progress()).toBe('0');
    await press('Get started');
    expect(progress()).toBe('67');
    await press('Open microphone prompt');
    expect(native.invoke).toHaveBeenCalledWith('dictate_test_mic');
    expect(progress()).toBe('100');
    expect(text()).toContain("You're all set");
    expect(byText(setup!.container, 'Skip')).toBeUndefined();
    await press('Start using Tallowick');
    expect(localStorage.getItem(SETUP_COMPLETE_KEY)).toBe('true');
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('a failing microphone shows its error and the settings button, whose failure replaces the error', async () => {
    native.invoke.mockImplementation(async (cmd: string) => {
      throw cmd === 'dictate_test_mic' ? 'no input device' : 'the target does not match the allowed pattern';
    });
    await start();
    await press('Get started');
    expect(byText(setup!.container, 'Open System Settings')).toBeUndefined();
    await press('Open microphone prompt');
    expect(text()).toContain(
      'Microphone access failed. Enable it in System Settings → Privacy & Security → Microphone. (no input device)',
    );
    await press('Open System Settings');
    expect(native.invoke).toHaveBeenLastCalledWith('plugin:shell|open', {
      path: 'x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone',
    });
    expect(text()).toContain("Couldn't open System Settings: the target does not match the allowed pattern");
    await press('Skip for now');
    expect(text()).toContain("You're all set");
    expect(onDone).not.toHaveBeenCalled();
  });

  it('"Skip" ends it at once, also when the storage cannot be written', async () => {
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    try {
      await start();
      await press('Skip');
      expect(onDone).toHaveBeenCalledTimes(1);
    } finally {
      spy.mockRestore();
    }
  });
});
