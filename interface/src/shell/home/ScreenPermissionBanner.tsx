// Shown while the screen-recording permission is denied: meeting auto-capture cannot start without it.
import { useNativeApi } from '../../lib/native';
import { openExternal } from '../../kit/openExternal';
import { Icon } from '../../kit/ui';

const SCREEN_CAPTURE_PANE = 'x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture';

export function ScreenPermissionBanner() {
  const native = useNativeApi();
  const grant = () => {
    // The 10-second poll picks up the change.
    native.invoke('request_screen_recording_permission').catch(() => {});
  };
  const openSettings = () => {
    openExternal(native, SCREEN_CAPTURE_PANE).catch((error) =>
      console.warn('[ScreenRecordingBanner] Could not open System Settings:', error),
    );
  };
  return (
    <div role="alert" className="flex gap-3 rounded-2xl border border-warning/30 bg-warning/10 p-3.5">
      <span className="flex size-8 shrink-0 items-center justify-center rounded-full bg-warning/20 text-warning">
        <Icon name="lock" size={18} />
      </span>
      <div className="min-w-0 flex-1">
        <div className="text-sm font-semibold text-text">Auto-capture is disabled</div>
        <p className="mt-0.5 text-xs leading-relaxed text-text-secondary">
          Tallowick needs Screen Recording permission to detect when you start a Zoom, Meet, or Teams meeting. Without
          it, ambient meeting capture cannot fire.
        </p>
        <div className="mt-2.5 flex flex-wrap gap-2">
          <button
            type="button"
            onClick={grant}
            className="h-8 rounded-lg bg-primary px-3 text-xs font-semibold text-white transition hover:brightness-110"
          >
            Grant permission
          </button>
          <button
            type="button"
            onClick={openSettings}
            className="h-8 rounded-lg border border-border bg-bg px-3 text-xs font-medium text-text transition-colors hover:bg-bg-muted"
          >
            Open System Settings
          </button>
        </div>
      </div>
    </div>
  );
}
