// The screenshot page: a capture mode (a region dragged in the region selector, a window from the window
// picker, or the whole screen), the capture with the main window out of the way, the upload and the share link.
import { useEffect, useRef, useState } from 'react';
import { useNativeApi } from '../lib/native';
import { DisplayPicker, WindowPicker } from './pickers';
import { CANCELLED_EVENT, RESULT_EVENT, type DisplayInfo, type RegionRect, type Target, type WindowInfo } from './rules';
import { beginRegion, listWindows, openSelector, screenshotArgs } from './targets';
import { failureText } from '../kit/errors';
import { Icon, PageHeader, ScrollArea } from '../kit/ui';
import { failedUploads } from '../uploads/failedUploads';
import { DoneView, ErrorText, KeptUpload, ProgressBar, Working } from '../uploads/parts';
import { uploadFailureText } from '../uploads/failures';
import { browserPut, createRecording, createShareLink, localDateTime, presign, startProcessing } from '../uploads/road';

export const HIDE_WAIT_MS = 300;
const PNG = 'image/png';

const MODES = [
  { mode: 'fullscreen', icon: 'fullscreen', label: 'Full Screen', line: 'Capture entire screen' },
  { mode: 'region', icon: 'crop', label: 'Select Region', line: 'Click and drag to select area' },
  { mode: 'window', icon: 'web_asset', label: 'Window', line: 'Click a window to capture' },
] as const;

type Phase = 'idle' | 'capturing' | 'uploading' | 'done';

export function ScreenshotPage({ onBack }: { onBack: () => void }) {
  const native = useNativeApi();
  const [phase, setPhase] = useState<Phase>('idle');
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState('');
  const [failedId, setFailedId] = useState<string | null>(null);
  const [linkCopied, setLinkCopied] = useState(false);
  const [displays, setDisplays] = useState<DisplayInfo[] | null>(null);
  const [windows, setWindows] = useState<WindowInfo[] | null>(null);
  // Set while the region selector that this page opened is up: only its result is captured.
  const awaitingRegion = useRef(false);

  const mainWindow = (action: 'hide' | 'show') =>
    native.invoke(`plugin:window|${action}`, { label: 'main' }).catch(() => {});

  const upload = async (path: string) => {
    setPhase('uploading');
    setProgress(10);
    let id: string | null = null;
    const title = `Screenshot ${localDateTime()}`;
    try {
      const bytes = await (await native.loadFs()).readFile(path);
      id = await createRecording({
        title,
        durationSeconds: 0,
        type: 'screenshot',
        mediaType: 'image',
      });
      setProgress(30);
      const uploadUrl = await presign(id, PNG);
      setProgress(40);
      await browserPut(uploadUrl, new Blob([bytes as BlobPart], { type: PNG }), PNG, (share) =>
        setProgress(Math.round(40 + share * 40)),
      );
      setProgress(85);
      await startProcessing(id);
      setProgress(100);
    } catch (e) {
      setError(uploadFailureText(e));
      if (id !== null) {
        failedUploads.add({ recordingId: id, title, filePath: path, contentType: PNG, deleteAfter: false, error: uploadFailureText(e) });
        setFailedId(id);
      }
      setPhase('idle');
      return;
    }
    // The screenshot is stored; the done view tells whether its link made it to the clipboard.
    let copied = false;
    try {
      const link = await createShareLink(id!);
      if (link) {
        await (await native.loadClipboard()).writeText(link);
        copied = true;
      }
    } catch {
      // The screenshot stays uploaded without a link.
    }
    setLinkCopied(copied);
    setPhase('done');
  };

  const capture = async (target: Target) => {
    setPhase('capturing');
    setError('');
    setFailedId(null);
    await mainWindow('hide');
    await new Promise((resolve) => setTimeout(resolve, HIDE_WAIT_MS));
    let path: string;
    try {
      path = await native.invoke<string>('take_screenshot', screenshotArgs(target));
    } catch (e) {
      const text = failureText(e);
      if (!text.includes('cancelled')) setError(text);
      await mainWindow('show');
      setPhase('idle');
      return;
    }
    await mainWindow('show');
    await upload(path);
  };
  const captureRef = useRef(capture);
  captureRef.current = capture;

  useEffect(() => {
    const unlisteners = [
      native.listen(RESULT_EVENT, (message) => {
        if (!awaitingRegion.current) return;
        awaitingRegion.current = false;
        void captureRef.current({ mode: 'region', rect: message.payload as RegionRect });
      }),
      native.listen(CANCELLED_EVENT, () => {
        awaitingRegion.current = false;
      }),
    ];
    return () => {
      for (const u of unlisteners) void u.then((fn) => fn()).catch(() => {});
    };
  }, [native]);

  const selectRegionOn = async (display: DisplayInfo) => {
    setDisplays(null);
    awaitingRegion.current = true;
    const failed = await openSelector(native.invoke, display.index);
    if (failed !== null) {
      awaitingRegion.current = false;
      setError(failed);
    }
  };

  const choose = async (mode: (typeof MODES)[number]['mode']) => {
    setError('');
    if (mode === 'fullscreen') return capture({ mode: 'fullscreen' });
    if (mode === 'window') {
      const listed = await listWindows(native.invoke);
      if ('error' in listed) setError(listed.error);
      else setWindows(listed.windows);
      return;
    }
    awaitingRegion.current = true;
    const step = await beginRegion(native.invoke);
    if ('opened' in step) return;
    awaitingRegion.current = false;
    if ('error' in step) setError(step.error);
    else setDisplays(step.displays);
  };

  let body;
  if (phase === 'done') {
    body = (
      <DoneView
        heading="Screenshot saved!"
        lines={[linkCopied ? 'Share link copied to clipboard.' : 'The share link could not be made.', 'Available in your library.']}
        onDone={onBack}
      />
    );
  } else if (displays) {
    body = (
      <DisplayPicker
        displays={displays}
        line="Choose which display to capture from. You'll then drag a rectangle to pick the region."
        onPick={(d) => void selectRegionOn(d)}
        onCancel={() => setDisplays(null)}
      />
    );
  } else if (windows) {
    body = (
      <WindowPicker
        windows={windows}
        onPick={(w) => {
          setWindows(null);
          void capture({ mode: 'window', windowId: w.windowId });
        }}
        onCancel={() => setWindows(null)}
      />
    );
  } else if (phase === 'capturing') {
    body = <Working text="Select area to capture..." />;
  } else if (phase === 'uploading') {
    body = (
      <Working text="Uploading screenshot...">
        <ProgressBar percent={progress} />
      </Working>
    );
  } else {
    body = (
      <div data-view="idle" className="mx-auto flex w-full max-w-md flex-col gap-3 px-4 py-6">
        <p className="text-sm font-semibold text-text-secondary">Capture mode:</p>
        {MODES.map((m) => (
          <button
            key={m.mode}
            type="button"
            onClick={() => void choose(m.mode)}
            className="flex items-center gap-3.5 rounded-2xl border border-border bg-bg-surface p-4 text-left transition-colors hover:bg-bg-muted"
          >
            <span className="flex size-11 shrink-0 items-center justify-center rounded-xl bg-bg-muted text-primary">
              <Icon name={m.icon} size={24} />
            </span>
            <span className="min-w-0 flex-1">
              <span className="block text-sm font-semibold">{m.label}</span>
              <span className="mt-0.5 block text-xs text-text-muted">{m.line}</span>
            </span>
          </button>
        ))}
        <div className="flex justify-center">
          {failedId ? (
            <KeptUpload
              recordingId={failedId}
              onUploaded={() => {
                setLinkCopied(false);
                setPhase('done');
              }}
            />
          ) : (
            <ErrorText text={error} />
          )}
        </div>
        <p className="mt-1 text-center text-xs text-text-muted">Screenshot is auto-uploaded and share link copied to clipboard.</p>
      </div>
    );
  }

  return (
    <section data-page="screenshot" className="flex min-h-0 flex-1 flex-col">
      <PageHeader title="Screenshot" onBack={onBack} />
      <ScrollArea className="flex flex-col">{body}</ScrollArea>
    </section>
  );
}
