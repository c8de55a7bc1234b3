// File-system bindings; the main script loads this chunk on first use (see native.ts).
// Paths are absolute, or relative to `baseDir` when it is given.
import { invoke } from './ipc';

export interface FsOptions {
  /** A base directory of the native side's path resolver. */
  baseDir?: number;
}

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  /** Last modification, access and creation times; null where the platform has none. */
  mtime: Date | null;
  atime: Date | null;
  birthtime: Date | null;
  readonly: boolean;
}

/** File contents as the native side answers them: a JSON array of byte values, or binary. */
type RawBytes = number[] | ArrayBuffer | ArrayBufferView;

interface RawFileInfo extends Omit<FileInfo, 'mtime' | 'atime' | 'birthtime'> {
  /** Milliseconds since the epoch. */
  mtime: number | null;
  atime: number | null;
  birthtime: number | null;
}

function toBytes(raw: RawBytes): Uint8Array {
  if (raw instanceof ArrayBuffer) return new Uint8Array(raw);
  if (ArrayBuffer.isView(raw)) return new Uint8Array(raw.buffer, raw.byteOffset, raw.byteLength);
  if (Array.isArray(raw)) return Uint8Array.from(raw);
  throw new TypeError('unexpected file contents from the native side');
}

function toDate(ms: number | null | undefined): Date | null {
  return typeof ms === 'number' ? new Date(ms) : null;
}

export async function readFile(path: string, options?: FsOptions): Promise<Uint8Array> {
  return toBytes(await invoke<RawBytes>('plugin:fs|read_file', { path, options }));
}

export async function readTextFile(path: string, options?: FsOptions): Promise<string> {
  const raw = await invoke<string | RawBytes>('plugin:fs|read_text_file', { path, options });
  return typeof raw === 'string' ? raw : new TextDecoder().decode(toBytes(raw));
}

export async function exists(path: string, options?: FsOptions): Promise<boolean> {
  return invoke<boolean>('plugin:fs|exists', { path, options });
}

export async function stat(path: string, options?: FsOptions): Promise<FileInfo> {
  const raw = await invoke<RawFileInfo>('plugin:fs|stat', { path, options });
  return { ...raw, mtime: toDate(raw.mtime), atime: toDate(raw.atime), birthtime: toDate(raw.birthtime) };
}
