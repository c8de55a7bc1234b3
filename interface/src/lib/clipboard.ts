// Clipboard bindings; the main script loads this chunk on first use (see native.ts).
import { invoke } from './ipc';

export async function writeText(text: string): Promise<void> {
  await invoke('plugin:clipboard-manager|write_text', { text });
}

export async function readText(): Promise<string> {
  return invoke<string>('plugin:clipboard-manager|read_text');
}
