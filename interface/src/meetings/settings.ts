// The auto-capture panel's two stored settings. A setting is off only when its stored value is exactly
// "false"; a missing key, any other value and a storage that cannot be read all read as on.
import { pageStorage } from '../lib/storage';

export const AUTO_CAPTURE_KEY = 'autoCaptureMeetings';
export const AUTO_CAPTURE_VIDEO_KEY = 'autoCaptureVideo';

function read(key: string): boolean {
  try {
    return pageStorage().getItem(key) !== 'false';
  } catch {
    return true;
  }
}

function write(key: string, on: boolean): void {
  try {
    pageStorage().setItem(key, on ? 'true' : 'false');
  } catch {
    // Without storage the setting is not kept.
  }
}

export const autoCaptureOn = () => read(AUTO_CAPTURE_KEY);
export const autoCaptureVideoOn = () => read(AUTO_CAPTURE_VIDEO_KEY);
export const setAutoCapture = (on: boolean) => write(AUTO_CAPTURE_KEY, on);
export const setAutoCaptureVideo = (on: boolean) => write(AUTO_CAPTURE_VIDEO_KEY, on);
