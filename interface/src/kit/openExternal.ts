// Opens a URL that is not a page of the product website (a system settings pane) with the shell plug-in.
import type { NativeApi } from '../lib/native';

export async function openExternal(native: NativeApi, url: string): Promise<void> {
  await native.invoke('plugin:shell|open', { path: url });
}
