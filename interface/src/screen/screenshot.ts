// The screenshot page's controller: the capture mode chosen, the pickers it needs, the capture with the main
// window out of the way, the upload and the share link, and what the page shows while they run.
import { createController } from '../kit/controller';
import { failureText } from '../kit/errors';
import type { NativeApi } from '../lib/native';
import type { FailedUploads } from '../uploads/failedUploads';
import { uploadFailureText } from '../uploads/failures';
import { browserPut, createRecording, createShareLink, localDateTime, presign, startProcessing } from '../uploads/road';
import { CANCELLED_EVENT, RESULT_EVENT, type DisplayInfo, type RegionRect, type Target, type WindowInfo } from './rules';
import { beginRegion, listWindows, openSelector, screenshotArgs } from './targets';

/** How long the main window is given to get out of the way before the capture. */
export const HIDE_WAIT_MS = 300;
const PNG = 'image/png';

export type ScreenshotMode = 'fullscreen' | 'region' | 'window';
export type ScreenshotPhase = 'idle' | 'capturing' | 'uploading' | 'done';

export interface ScreenshotState {
  phase: ScreenshotPhase;
  progress: number;
  error: string;
  /** The entry of an upload that failed after the service made it: the file is kept and can be sent again. */
  failedId: string | null;
  linkCopied: boolean;
  /** The display picker's choices while it is up. */
  displays: DisplayInfo[] | null;
  /** The window picker's choices while it is up. */
  windows: WindowInfo[] | null;
}

export const INITIAL_SCREENSHOT: ScreenshotState = {
  phase: 'idle',
  progress: 0,
  error: '',
  failedId: null,
  linkCopied: false,
  displays: null,
  windows: null,
};

export interface ScreenshotDeps extends Pick<NativeApi, 'invoke' | 'listen' | 'loadFs' | 'loadClipboard'> {
  failedUploads: Pick<FailedUploads, 'add'>;
}

export function createScreenshot(deps: ScreenshotDeps) {
  // Set while the region selector that this page opened is up: only its result is captured.
  let awaitingRegion = false;

  const page = createController(INITIAL_SCREENSHOT, () => {
    for (const unlisten of [
      deps.listen(RESULT_EVENT, (message) => {
        if (!awaitingRegion) return;
        awaitingRegion = false;
        void capture({ mode: 'region', rect: message.payload as RegionRect });
      }),
      deps.listen(CANCELLED_EVENT, () => {
        awaitingRegion = false;
      }),
    ]) {
      page.own(() => void unlisten.then((fn) => fn()).catch(() => {}));
    }
  });

  const mainWindow = (action: 'hide' | 'show') => deps.invoke(`plugin:window|${action}`, { label: 'main' }).catch(() => {});

  async function upload(path: string) {
    page.set({ phase: 'uploading', progress: 10 });
    let id: string | null = null;
    const title = `Screenshot ${localDateTime()}`;
    try {
      const bytes = await (await deps.loadFs()).readFile(path);
      id = await createRecording({ title, durationSeconds: 0, type: 'screenshot', mediaType: 'image' });
      page.set({ progress: 30 });
      const uploadUrl = await presign(id, PNG);
      page.set({ progress: 40 });
      await browserPut(uploadUrl, new Blob([bytes as BlobPart], { type: PNG }), PNG, (share) =>
        page.set({ progress: Math.round(40 + share * 40) }),
      );
      page.set({ progress: 85 });
      await startProcessing(id);
      page.set({ progress: 100 });
    } catch (e) {
      const text = uploadFailureText(e);
      if (id !== null) deps.failedUploads.add({ recordingId: id, title, filePath: path, contentType: PNG, deleteAfter: false, error: text });
      page.set({ error: text, failedId: id, phase: 'idle' });
      return;
    }
    // The screenshot is stored; the done view tells whether its link made it to the clipboard.
    let copied = false;
    try {
      const link = await createShareLink(id);
      if (link) {
        await (await deps.loadClipboard()).writeText(link);
        copied = true;
      }
    } catch {
      // The screenshot stays uploaded without a link.
    }
    page.set({ linkCopied: copied, phase: 'done' });
  }

  async function capture(target: Target) {
    page.set({ phase: 'capturing', error: '', failedId: null });
    await mainWindow('hide');
    await new Promise((resolve) => setTimeout(resolve, HIDE_WAIT_MS));
    let path: string;
    try {
      path = await deps.invoke<string>('take_screenshot', screenshotArgs(target));
    } catch (e) {
      const text = failureText(e);
      await mainWindow('show');
      page.set({ error: text.includes('cancelled') ? '' : text, phase: 'idle' });
      return;
    }
    await mainWindow('show');
    await upload(path);
  }

  async function choose(mode: ScreenshotMode) {
    page.set({ error: '' });
    if (mode === 'fullscreen') return capture({ mode: 'fullscreen' });
    if (mode === 'window') {
      const listed = await listWindows(deps.invoke);
      if ('error' in listed) page.set({ error: listed.error });
      else page.set({ windows: listed.windows });
      return;
    }
    awaitingRegion = true;
    const step = await beginRegion(deps.invoke);
    if ('opened' in step) return;
    awaitingRegion = false;
    if ('error' in step) page.set({ error: step.error });
    else page.set({ displays: step.displays });
  }

  async function pickDisplay(display: DisplayInfo) {
    page.set({ displays: null });
    awaitingRegion = true;
    const failed = await openSelector(deps.invoke, display.index);
    if (failed !== null) {
      awaitingRegion = false;
      page.set({ error: failed });
    }
  }

  return {
    ...page.controls,
    choose,
    pickDisplay,
    pickWindow(window: WindowInfo) {
      page.set({ windows: null });
      void capture({ mode: 'window', windowId: window.windowId });
    },
    closePickers: () => page.set({ displays: null, windows: null }),
    /** A failed upload was sent again from the page: its link was not copied. */
    uploadedAgain: () => page.set({ linkCopied: false, phase: 'done' }),
  };
}

export type Screenshot = ReturnType<typeof createScreenshot>;
