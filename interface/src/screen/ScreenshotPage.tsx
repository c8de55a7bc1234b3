// The screenshot page: the capture modes, the pickers, the upload's progress and the done view, drawn from the
// page's controller (screenshot.ts).
import { useNativeApi } from '../lib/native';
import { useController } from '../kit/useController';
import { Icon, PageHeader, ScrollArea } from '../kit/ui';
import { failedUploads } from '../uploads/failedUploads';
import { DoneView, ErrorText, KeptUpload, ProgressBar, Working } from '../uploads/parts';
import { DisplayPicker, WindowPicker } from './pickers';
import { createScreenshot, type ScreenshotMode } from './screenshot';

const MODES: { mode: ScreenshotMode; icon: string; label: string; line: string }[] = [
  { mode: 'fullscreen', icon: 'fullscreen', label: 'Full Screen', line: 'Capture entire screen' },
  { mode: 'region', icon: 'crop', label: 'Select Region', line: 'Click and drag to select area' },
  { mode: 'window', icon: 'web_asset', label: 'Window', line: 'Click a window to capture' },
];

export function ScreenshotPage({ onBack }: { onBack: () => void }) {
  const native = useNativeApi();
  const [{ phase, progress, error, failedId, linkCopied, displays, windows }, shot] = useController(() =>
    createScreenshot({ invoke: native.invoke, listen: native.listen, loadFs: native.loadFs, loadClipboard: native.loadClipboard, failedUploads }),
  );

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
        onPick={(d) => void shot.pickDisplay(d)}
        onCancel={shot.closePickers}
      />
    );
  } else if (windows) {
    body = (
      <WindowPicker
        windows={windows}
        onPick={shot.pickWindow}
        onCancel={shot.closePickers}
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
            onClick={() => void shot.choose(m.mode)}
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
            <KeptUpload recordingId={failedId} onUploaded={shot.uploadedAgain} />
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
