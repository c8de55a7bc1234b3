// The display picker and the window picker, shown by the screen recorder and the screenshot page.
import { Icon } from '../kit/ui';
import { displayName, displaySize, screenShapeHeight, windowLines, type DisplayInfo, type WindowInfo } from './rules';

function PickerHeader({ title, onCancel }: { title: string; onCancel: () => void }) {
  return (
    <div className="flex items-center justify-between">
      <p className="font-display text-lg font-bold tracking-tight">{title}</p>
      <button
        type="button"
        onClick={onCancel}
        className="rounded-lg px-3 py-1.5 text-sm font-semibold text-text-secondary hover:bg-bg-muted"
      >
        Cancel
      </button>
    </div>
  );
}

export function DisplayPicker({
  displays,
  line,
  onPick,
  onCancel,
}: {
  displays: DisplayInfo[];
  line: string;
  onPick: (display: DisplayInfo) => void;
  onCancel: () => void;
}) {
  return (
    <div data-view="display-picker" className="mx-auto flex w-full max-w-md flex-col gap-3 px-4 py-6">
      <PickerHeader title="Pick a screen" onCancel={onCancel} />
      <p className="text-sm text-text-muted">{line}</p>
      {displays.map((d) => (
        <button
          key={d.index}
          type="button"
          onClick={() => onPick(d)}
          className="flex items-center gap-3.5 rounded-2xl border border-border bg-bg-surface p-3 text-left transition-colors hover:bg-bg-muted"
        >
          <span
            className={`flex shrink-0 items-center justify-center rounded-md text-xs font-bold text-white ${
              d.isPrimary ? 'bg-primary' : 'bg-text-muted'
            }`}
            style={{ width: 56, height: screenShapeHeight(d) }}
          >
            {d.index + 1}
          </span>
          <span className="min-w-0 flex-1">
            <span className="block truncate text-sm font-semibold text-text">{displayName(d)}</span>
            <span className="mt-0.5 block text-xs text-text-muted tabular-nums">{displaySize(d)}</span>
          </span>
          <Icon name="chevron_right" size={20} className="text-text-muted" />
        </button>
      ))}
    </div>
  );
}

export function WindowPicker({
  windows,
  onPick,
  onCancel,
}: {
  windows: WindowInfo[];
  onPick: (window: WindowInfo) => void;
  onCancel: () => void;
}) {
  return (
    <div data-view="window-picker" className="mx-auto flex w-full max-w-md flex-col gap-3 px-4 py-6">
      <PickerHeader title="Pick a window" onCancel={onCancel} />
      {windows.length === 0 ? (
        <p className="rounded-2xl border border-dashed border-border p-6 text-center text-sm text-text-muted">
          No recordable windows found. Open the app you want to record and try again.
        </p>
      ) : (
        <div className="flex max-h-[360px] flex-col gap-2 overflow-y-auto">
          {windows.map((w) => {
            const [owner, title, size] = windowLines(w);
            return (
              <button
                key={w.windowId}
                type="button"
                onClick={() => onPick(w)}
                className="flex items-center gap-3 rounded-xl border border-border bg-bg-surface px-3 py-2.5 text-left transition-colors hover:bg-bg-muted"
              >
                <Icon name="web_asset" size={20} className="text-primary" />
                <span className="min-w-0 flex-1">
                  <span className="block truncate text-sm font-semibold text-text">{owner}</span>
                  {/* A long title is cut short; the size stays in view. */}
                  <span className="mt-0.5 flex text-xs whitespace-pre text-text-muted">
                    <span className="truncate">{title}</span>
                    <span className="shrink-0">{size}</span>
                  </span>
                </span>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
