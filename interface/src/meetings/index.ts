// The page's one meeting capture and detector status, on the real native side, service and notifications.
import { api } from '../client/api';
import {
  addSilenceWarningListener,
  notify,
  notifyWithActions,
  subscribeToActions,
} from '../auth/notifications';
import { openChannel } from '../lib/channel';
import { invoke, listen } from '../lib/ipc';
import { announceRecordingsChanged } from '../lib/recordingsChanged';
import { createMeetingCapture } from './capture';
import { createDetectorStatus } from './detector';
import { startNotesReadyPoll } from './notesReady';
import { failedUploads } from '../uploads/failedUploads';
import { autoCaptureOn, autoCaptureVideoOn } from './settings';
import { runDetectorWiring, type WiringDeps } from './wiring';
import type { User } from '../client/types';

const log = (...args: unknown[]) => console.error(...args);

export const meetingCapture = createMeetingCapture({
  invoke,
  openChannel,
  api,
  notify,
  notifyWithActions,
  subscribeToActions,
  addSilenceWarningListener,
  autoCaptureOn,
  videoOn: autoCaptureVideoOn,
  recordingsChanged: announceRecordingsChanged,
  now: () => Date.now(),
  log,
  failedUploads,
});

export const detectorStatus = createDetectorStatus();

const wiringDeps: WiringDeps = {
  invoke,
  listen,
  api,
  notify,
  now: () => Date.now(),
  capture: meetingCapture,
  status: detectorStatus,
  log,
};

/** While this user is signed in: the detector wiring and the notes-ready poll; answers what ends both. */
export function startMeetingAutomation(user: User | null): () => void {
  const endWiring = runDetectorWiring(user, wiringDeps);
  const endPoll = user ? startNotesReadyPoll({ api, notify }) : () => {};
  // The run also ends when the window's interface unloads.
  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    window.removeEventListener('pagehide', end);
    endWiring();
    endPoll();
  };
  window.addEventListener('pagehide', end);
  return end;
}
