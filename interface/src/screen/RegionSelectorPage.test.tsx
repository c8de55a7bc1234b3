import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeNative, mount, type Mounted } from '../test/render';
import { RegionSelectorPage } from './RegionSelectorPage';

let mounted: Mounted | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  window.location.hash = '';
  vi.restoreAllMocks();
});

async function open(hash: string, emitFails = false) {
  window.location.hash = hash;
  const native = fakeNative();
  const emit = vi.fn(async (_event: string, _payload?: unknown) => {
    if (emitFails) throw 'Command plugin:event|emit not allowed by ACL';
  });
  native.emit = emit;
  document.body.style.background = 'rgb(1, 2, 3)';
  mounted = await mount(<RegionSelectorPage />, native);
  const layer = mounted.container.querySelector('[data-view="region-selector"]')!;
  const mouse = async (type: string, x: number, y: number) => {
    await act(async () => {
      (type === 'mousedown' ? layer : window).dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 }));
    });
  };
  const press = async (key: string) => {
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key }));
    });
  };
  return { native, emit, mouse, press, container: mounted.container };
}

describe('the region selector page', () => {
  it('sends a 20 x 20 release moved by the display origin and closes its window', async () => {
    const s = await open('#region-selector?dx=-1920&dy=0&dw=1920&dh=1080');
    expect(document.body.style.background).toBe('transparent');
    await s.mouse('mousedown', 100, 50);
    await s.mouse('mousemove', 110, 60);
    await s.mouse('mouseup', 120, 70);
    expect(s.emit).toHaveBeenCalledWith('region-selector://result', { x: -1820, y: 50, width: 20, height: 20 });
    expect(s.native.invoke).toHaveBeenCalledWith('close_region_selector');
  });

  it('keeps a 19 x 200 rectangle drawn and sends nothing', async () => {
    const s = await open('#region-selector');
    await s.mouse('mousedown', 10, 10);
    await s.mouse('mouseup', 29, 210);
    expect(s.emit).not.toHaveBeenCalled();
    expect(s.native.invoke).not.toHaveBeenCalled();
    expect(s.container.textContent).toContain('19 × 200');
    expect(s.container.textContent).toContain('Release to start recording, or Enter to confirm');
  });

  it('sends the rectangle of a drag under way on Enter', async () => {
    const s = await open('#region-selector?dx=1920&dy=0');
    await s.mouse('mousedown', 0, 0);
    await s.mouse('mousemove', 30, 30);
    await s.press('Enter');
    expect(s.emit).toHaveBeenCalledWith('region-selector://result', { x: 1920, y: 0, width: 30, height: 30 });
  });

  it('cancels on Esc, logs what fails, and gives the backgrounds back when it closes', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const s = await open('#region-selector', true);
    s.native.invoke.mockImplementation(async () => {
      throw 'window not found';
    });
    expect(s.container.textContent).toContain('Click and drag to select a region to record');
    await s.press('Escape');
    expect(s.emit).toHaveBeenCalledWith('region-selector://cancelled');
    expect(error).toHaveBeenCalledWith('[RegionSelector] failed to emit cancel:', 'Command plugin:event|emit not allowed by ACL');
    expect(error).toHaveBeenCalledWith('[RegionSelector] failed to close window:', 'window not found');
    mounted!.unmount();
    mounted = null;
    expect(document.body.style.background).toBe('rgb(1, 2, 3)');
  });
});
