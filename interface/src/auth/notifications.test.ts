import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { failWith, makeFakeBridge, type FakeBridge } from '../test/fakeBridge';

type Notifications = typeof import('./notifications');

let bridge: FakeBridge;
let n: Notifications;

function calls(cmd: string) {
  return bridge.calls.filter((c) => c.cmd === cmd);
}

/** The callback that the action listener registered. */
function actionHandler(): number {
  const [call] = calls('plugin:notification|register_listener');
  return (call.args as { handler: number }).handler;
}

beforeEach(async () => {
  bridge = makeFakeBridge();
  window.__TALLOWICK_INTERNALS__ = bridge;
  bridge.answers.set('plugin:notification|is_permission_granted', true);
  // The state is page-wide: each test starts with a fresh page.
  vi.resetModules();
  n = await import('./notifications');
});

afterEach(() => {
  delete window.__TALLOWICK_INTERNALS__;
});

describe('preparing notifications', () => {
  it('registers the two buttons, and their listener only once however often a user signs in', async () => {
    await n.prepareNotifications();
    await n.prepareNotifications();
    expect(calls('plugin:notification|register_action_types')).toHaveLength(2);
    expect(calls('plugin:notification|register_action_types')[0].args).toEqual({
      types: [
        {
          id: 'recording-check',
          actions: [
            { id: 'stop-recording', title: 'Stop & save' },
            { id: 'keep-recording', title: 'Keep recording' },
          ],
        },
      ],
    });
    expect(calls('plugin:notification|register_listener')).toHaveLength(1);
    expect(calls('plugin:notification|register_listener')[0].args).toMatchObject({ event: 'actionPerformed' });

    const seen: string[] = [];
    n.subscribeToActions((id) => seen.push(id));
    bridge.fire(actionHandler(), { actionId: 'stop-recording', notification: { id: 1 } });
    expect(seen).toEqual(['stop-recording']);
  });

  it('asks for the permission when it is not held, and notifies only when granted', async () => {
    bridge.answers.set('plugin:notification|is_permission_granted', false);
    bridge.answers.set('plugin:notification|request_permission', 'denied');
    await n.prepareNotifications();
    await n.notify('Your notes are ready', 'Weekly sync');
    expect(calls('plugin:notification|notify')).toEqual([]);

    bridge.answers.set('plugin:notification|request_permission', 'granted');
    await n.prepareNotifications();
    await n.notify('Your notes are ready', 'Weekly sync');
    expect(calls('plugin:notification|notify')[0].args).toEqual({
      options: { title: 'Your notes are ready', body: 'Weekly sync' },
    });
  });

  it('adds the action type only while the buttons are registered', async () => {
    bridge.answers.set('plugin:notification|register_action_types', failWith('not available'));
    await n.prepareNotifications();
    await n.notifyWithActions('Still recording — no audio detected', 'Body');
    bridge.answers.delete('plugin:notification|register_action_types');
    await n.prepareNotifications();
    await n.notifyWithActions('Still recording — no audio detected', 'Body');
    expect(calls('plugin:notification|notify').map((c) => c.args)).toEqual([
      { options: { title: 'Still recording — no audio detected', body: 'Body' } },
      { options: { title: 'Still recording — no audio detected', body: 'Body', actionTypeId: 'recording-check' } },
    ]);
  });

  it('adds the listener at a later sign-in when adding it failed', async () => {
    bridge.answers.set('plugin:notification|register_listener', failWith('not available'));
    await n.prepareNotifications();
    expect(bridge.callbacks.size).toBe(0);
    bridge.answers.delete('plugin:notification|register_listener');
    await n.prepareNotifications();
    expect(calls('plugin:notification|register_listener')).toHaveLength(2);
    expect(bridge.callbacks.size).toBe(1);
  });
});

describe('action subscribers', () => {
  it('each get every pressed button; a failing one stops no other; a removed one gets nothing', async () => {
    await n.prepareNotifications();
    const first: string[] = [];
    const last: string[] = [];
    n.subscribeToActions((id) => first.push(id));
    n.subscribeToActions(() => {
      throw new Error('subscriber failed');
    });
    const stop = n.subscribeToActions((id) => last.push(id));
    bridge.fire(actionHandler(), { actionId: 'keep-recording' });
    stop();
    bridge.fire(actionHandler(), { actionId: 'stop-recording' });
    bridge.fire(actionHandler(), { notification: { id: 3 } });
    expect(first).toEqual(['keep-recording', 'stop-recording']);
    expect(last).toEqual(['keep-recording']);
  });
});

describe('silence warning', () => {
  it('listens once per page and notifies "No audio detected"', async () => {
    await n.prepareNotifications();
    n.addSilenceWarningListener();
    n.addSilenceWarningListener();
    await vi.waitFor(() => expect(calls('plugin:event|listen')).toHaveLength(1));
    const { handler, event } = calls('plugin:event|listen')[0].args as { handler: number; event: string };
    expect(event).toBe('system-audio-silence-warning');
    bridge.fire(handler, { event, id: 1, payload: null });
    await vi.waitFor(() =>
      expect(calls('plugin:notification|notify')[0]?.args).toEqual({
        options: {
          title: 'No audio detected',
          body: 'Check that your microphone and speakers are working. The recording may be empty.',
        },
      }),
    );
  });
});
