// Notifications of the interface: the permission, the "recording-check" action type with its two buttons,
// one action listener per page that hands each pressed button to the subscribers, and the silence warning.
import { invoke, listen } from '../lib/ipc';
import { openChannel } from '../lib/channel';

export const RECORDING_CHECK = 'recording-check';

const ACTION_TYPES = [
  {
    id: RECORDING_CHECK,
    actions: [
      { id: 'stop-recording', title: 'Stop & save' },
      { id: 'keep-recording', title: 'Keep recording' },
    ],
  },
];

let permission = false;
let actionsRegistered = false;
let actionListenerAdded = false;
let silenceListenerAdded = false;
const subscribers = new Set<(actionId: string) => void>();

async function preparePermission(): Promise<void> {
  try {
    let held = (await invoke<unknown>('plugin:notification|is_permission_granted')) === true;
    if (!held) held = (await invoke<unknown>('plugin:notification|request_permission')) === 'granted';
    permission = held;
  } catch {
    // The permission stays as it was.
  }
}

function deliver(message: unknown): void {
  const actionId = (message as { actionId?: unknown } | null)?.actionId;
  if (typeof actionId !== 'string' || actionId === '') return;
  for (const subscriber of [...subscribers]) {
    try {
      subscriber(actionId);
    } catch {
      // One subscriber's failure does not keep the others from the action.
    }
  }
}

async function prepareActions(): Promise<void> {
  try {
    await invoke('plugin:notification|register_action_types', { types: ACTION_TYPES });
    actionsRegistered = true;
    if (actionListenerAdded) return;
    actionListenerAdded = true;
    const channel = openChannel(deliver);
    try {
      await invoke('plugin:notification|register_listener', { event: 'actionPerformed', handler: channel.id });
    } catch (error) {
      channel.close();
      actionListenerAdded = false;
      throw error;
    }
  } catch {
    actionsRegistered = false;
  }
}

/** After every sign-in: asks for the permission, registers the buttons and, once per page, their listener. */
export async function prepareNotifications(): Promise<void> {
  await preparePermission();
  await prepareActions();
}

async function show(title: string, body: string, actionTypeId?: string): Promise<void> {
  if (!permission) return;
  const options: Record<string, string> = { title, body };
  if (actionTypeId) options.actionTypeId = actionTypeId;
  try {
    await invoke('plugin:notification|notify', { options });
  } catch {
    // A notification that cannot be shown is not reported further.
  }
}

/** Shows a notification when the permission is held; does nothing otherwise. */
export function notify(title: string, body: string): Promise<void> {
  return show(title, body);
}

/** As notify, with the "Stop & save" and "Keep recording" buttons once they are registered. */
export function notifyWithActions(title: string, body: string): Promise<void> {
  return show(title, body, actionsRegistered ? RECORDING_CHECK : undefined);
}

/** Adds a function that gets the id of each pressed button; answers the function that removes it again. */
export function subscribeToActions(fn: (actionId: string) => void): () => void {
  subscribers.add(fn);
  return () => {
    subscribers.delete(fn);
  };
}

/** Once per page: notifies "No audio detected" whenever a recording reports silence. */
export function addSilenceWarningListener(): void {
  if (silenceListenerAdded) return;
  silenceListenerAdded = true;
  listen('system-audio-silence-warning', () => {
    void notify(
      'No audio detected',
      'Check that your microphone and speakers are working. The recording may be empty.',
    );
  }).catch(() => {
    silenceListenerAdded = false;
  });
}
