// A page for looking at the shell with sample data, served by the development server (see shoot.mjs).
// The service client and the native side are replaced by canned answers; `?view=` picks what to mount.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { api } from '../../src/client/api';
import type { Recording } from '../../src/client/types';
import { nativeApi, NativeApiContext, type NativeApi } from '../../src/lib/native';
import { HomePage } from '../../src/shell/home/HomePage';
import { ScreenshotPage } from '../../src/recording/ScreenshotPage';
import { PlaceholderPage } from '../../src/shell/PlaceholderPage';
import { SetupFlow } from '../../src/shell/SetupFlow';
import { CenteredSpinner } from '../../src/kit/ui';
import '../../src/styles.css';

const params = new URLSearchParams(window.location.search);
const view = params.get('view') ?? 'home';
const ago = (minutes: number) => new Date(Date.now() - minutes * 60_000).toISOString();

const sample: Recording[] = [
  { id: 'r1', title: 'Weekly product sync', type: 'meeting', mediaType: null, status: 'ready', durationSeconds: 2712, createdAt: ago(12), thumbnailUrl: null, audioUrl: null },
  { id: 'r2', title: 'Ideas for the onboarding flow', type: 'memo', mediaType: 'audio', status: 'transcribing', durationSeconds: 95, createdAt: ago(0.5), thumbnailUrl: null, audioUrl: null },
  { id: 'r3', title: 'Design review — dashboard', type: 'screen_recording', mediaType: 'video', status: 'ready', durationSeconds: 431, createdAt: ago(180), thumbnailUrl: null, audioUrl: null },
  { id: 'r4', title: 'Screenshot 2026-12-15 at 10.42', type: 'screenshot', mediaType: 'image', status: 'ready', durationSeconds: null, createdAt: ago(60 * 26), thumbnailUrl: null, audioUrl: null },
  { id: 'r5', title: 'Quarterly planning notes.pdf', type: 'upload', mediaType: 'document', status: 'summarizing', durationSeconds: null, createdAt: ago(60 * 50), thumbnailUrl: null, audioUrl: null },
  { id: 'r6', title: 'Customer interview: Northwind', type: 'meeting', mediaType: null, status: 'ready', durationSeconds: 1868, createdAt: ago(60 * 24 * 4), thumbnailUrl: null, audioUrl: null },
  { id: 'r7', title: 'Voice memo', type: 'memo', mediaType: 'audio', status: 'failed', durationSeconds: 8, createdAt: ago(60 * 24 * 12), thumbnailUrl: null, audioUrl: null },
  { id: 'r8', title: 'Call with the design agency about the spring launch campaign', type: 'upload', mediaType: 'audio', status: 'ready', durationSeconds: 42, createdAt: ago(60 * 24 * 40), thumbnailUrl: null, audioUrl: null },
  { id: 'r9', title: 'Standup', type: 'meeting', mediaType: null, status: 'ready', durationSeconds: 611, createdAt: ago(60 * 24 * 41), thumbnailUrl: null, audioUrl: null },
  { id: 'r10', title: 'Bug repro screen capture', type: 'screen_recording', mediaType: 'video', status: 'ready', durationSeconds: 64, createdAt: ago(60 * 24 * 45), thumbnailUrl: null, audioUrl: null },
  { id: 'r11', title: 'Older memo', type: 'memo', mediaType: 'audio', status: 'ready', durationSeconds: 30, createdAt: ago(60 * 24 * 60), thumbnailUrl: null, audioUrl: null },
];

const list = view === 'home-empty' ? [] : sample;
api.get = (async (path: string) => {
  if (path.startsWith('recordings?search=')) return { recordings: sample.slice(0, 3) };
  if (path.startsWith('recordings?')) return { recordings: list };
  throw new Error(`no canned answer for ${path}`);
}) as typeof api.get;
api.post = (async () => ({ slug: 'abc123' })) as typeof api.post;

const fakeNative: NativeApi = {
  ...nativeApi,
  invoke: (async (cmd: string) => {
    if (cmd === 'dictate_test_mic') throw 'no input device';
    if (cmd.startsWith('plugin:window|')) return null;
    if (cmd === 'list_displays')
      return [
        { index: 0, name: 'DP-1', x: 0, y: 0, width: 2560, height: 1440, scaleFactor: 1.5, isPrimary: true },
        { index: 1, name: 'HDMI-1', x: 1706, y: 0, width: 1920, height: 1080, scaleFactor: 1, isPrimary: false },
      ];
    if (cmd === 'list_recordable_windows')
      return [
        { windowId: 1, ownerName: 'firefox', title: 'Quarterly planning – Google Docs — Mozilla Firefox', width: 1600, height: 1000 },
        { windowId: 2, ownerName: 'gnome-terminal-server', title: 'sam@laptop: ~/src', width: 900, height: 600 },
        { windowId: 3, ownerName: 'zoom', title: 'Zoom Meeting', width: 1280, height: 720 },
      ];
    throw `Command ${cmd} not found`;
  }) as NativeApi['invoke'],
  listen: (async () => () => {}) as unknown as NativeApi['listen'],
  loadClipboard: async () => ({
    writeText: async () => {
      if (params.has('clipboard-fails')) throw 'clipboard unavailable';
    },
    readText: async () => '',
  }),
};

const noop = () => {};
const user = { id: 'u1', email: 'sam@example.com' };

function Shown() {
  switch (view) {
    case 'setup':
      return <SetupFlow onDone={noop} />;
    case 'screenshot':
      return <ScreenshotPage onBack={noop} />;
    case 'placeholder':
      return <PlaceholderPage page="record-audio" title="Record" onBack={noop} />;
    case 'loading':
      return <CenteredSpinner />;
    default:
      return (
        <HomePage
          user={user}
          navigate={noop}
          viewRecording={noop}
          screenPermission={view === 'home-denied' ? 'denied' : 'granted'}
        />
      );
  }
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <NativeApiContext.Provider value={fakeNative}>
      <main data-view="main" className="flex h-full flex-col overflow-hidden bg-bg text-text">
        <Shown />
      </main>
    </NativeApiContext.Provider>
  </StrictMode>,
);
