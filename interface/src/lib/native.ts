// The native side as the views see it: the IPC bindings and the loaders of the plug-in
// bindings that are needed only now and then (each of those is its own chunk, fetched on
// first use). Views take it from the context, so that tests can hand them a fake.
import { createContext, useContext } from 'react';
import { openChannel } from './channel';
import { currentWindowLabel, emit, emitTo, invoke, invokeAll, listen } from './ipc';

export const nativeApi = {
  invoke,
  invokeAll,
  listen,
  openChannel,
  emit,
  emitTo,
  currentWindowLabel,
  loadClipboard: (): Promise<typeof import('./clipboard')> => import('./clipboard'),
  loadFs: (): Promise<typeof import('./fs')> => import('./fs'),
};

export type NativeApi = typeof nativeApi;

export const NativeApiContext = createContext<NativeApi>(nativeApi);

export function useNativeApi(): NativeApi {
  return useContext(NativeApiContext);
}
