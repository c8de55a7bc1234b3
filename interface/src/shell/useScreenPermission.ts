// The screen-recording permission, asked at once and then every 10 seconds while the view lives.
import { useEffect, useState } from 'react';
import type { NativeApi } from '../lib/native';

export type ScreenPermission = 'unknown' | 'granted' | 'denied';

export const SCREEN_PERMISSION_POLL_MS = 10_000;

export function permissionFromAnswer(answer: unknown): ScreenPermission {
  if (answer === true) return 'granted';
  if (answer === false) return 'denied';
  return 'unknown';
}

export function useScreenPermission(native: NativeApi): ScreenPermission {
  const [permission, setPermission] = useState<ScreenPermission>('unknown');
  useEffect(() => {
    let alive = true;
    const ask = () => {
      native.invoke('check_screen_recording_permission').then(
        (answer) => alive && setPermission(permissionFromAnswer(answer)),
        () => alive && setPermission('unknown'),
      );
    };
    ask();
    const timer = setInterval(ask, SCREEN_PERMISSION_POLL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [native]);
  return permission;
}
