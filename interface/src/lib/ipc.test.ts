import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { failWith, makeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { currentWindowLabel, emit, emitTo, invoke, invokeAll, invokeTogether, listen, type Call, type EventMessage } from './ipc';

let bridge: FakeBridge;

beforeEach(() => {
  bridge = makeFakeBridge('dictate-hud');
  window.__TALLOWICK_INTERNALS__ = bridge;
});

afterEach(() => {
  delete window.__TALLOWICK_INTERNALS__;
});

describe('invoke', () => {
  it('passes the command and its arguments and resolves with the result', async () => {
    bridge.answers.set('get_user_token', () => 'tok');
    await expect(invoke('get_user_token', { key: 'a' })).resolves.toBe('tok');
    expect(bridge.calls).toEqual([{ cmd: 'get_user_token', args: { key: 'a' } }]);
  });

  it('rejects with the error value unchanged', async () => {
    bridge.answers.set('plugin:window|create', failWith('Command plugin:window|create not allowed by ACL'));
    await expect(invoke('plugin:window|create')).rejects.toBe('Command plugin:window|create not allowed by ACL');
  });

  it('rejects, not throws, when the bridge is missing', async () => {
    delete window.__TALLOWICK_INTERNALS__;
    const result = invoke('anything');
    await expect(result).rejects.toThrow('native bridge is not available');
  });
});

describe('calls made together', () => {
  const settle = (answers: Promise<unknown>[]) =>
    Promise.all(answers.map((a) => a.then((ok) => ({ ok }), (err) => ({ err }))));

  it("go through the bridge's invokeAll in one list, or one by one where it has none, each with its own answer", async () => {
    bridge.answers.set('a', () => 1);
    bridge.answers.set('b', failWith('no b'));
    const lists: Call[][] = [];
    for (const together of [true, false]) {
      if (together)
        bridge.invokeAll = (calls) => {
          lists.push(calls as Call[]);
          return calls.map((c) => bridge.invoke(c.cmd, c.args));
        };
      else delete bridge.invokeAll;
      bridge.calls.length = 0;
      expect(await settle(invokeAll([{ cmd: 'a', args: { x: 1 } }, { cmd: 'b' }]))).toEqual([{ ok: 1 }, { err: 'no b' }]);
      expect(bridge.calls.map((c) => c.cmd)).toEqual(['a', 'b']);
    }
    expect(lists).toEqual([[{ cmd: 'a', args: { x: 1 } }, { cmd: 'b' }]]);
    delete window.__TALLOWICK_INTERNALS__;
    expect(await settle(invokeAll([{ cmd: 'a' }]))).toEqual([{ err: new Error('native bridge is not available') }]);
  });

  it('that one task makes go out in one list; the next task makes another', async () => {
    const lists: string[][] = [];
    const all = vi.fn((calls: Call[]) => {
      lists.push(calls.map((c) => c.cmd));
      return calls.map((c) => (c.cmd === 'bad' ? Promise.reject('refused') : Promise.resolve(`${c.cmd}!`)));
    });
    const together = invokeTogether(all);
    const first = settle([together('x'), together('bad'), together('y', { k: 2 })]);
    expect(all).not.toHaveBeenCalled();
    expect(await first).toEqual([{ ok: 'x!' }, { err: 'refused' }, { ok: 'y!' }]);
    expect(all.mock.calls[0][0][2]).toEqual({ cmd: 'y', args: { k: 2 } });
    expect(await together('z')).toBe('z!');
    expect(lists).toEqual([['x', 'bad', 'y'], ['z']]);
  });
});

describe('listen', () => {
  it('registers a callback, subscribes for any source and delivers messages', async () => {
    bridge.answers.set('plugin:event|listen', 7);
    const received: EventMessage[] = [];
    await listen('deep-link://new-url', (message) => received.push(message));

    expect(bridge.calls).toHaveLength(1);
    const { cmd, args } = bridge.calls[0];
    expect(cmd).toBe('plugin:event|listen');
    const { handler, ...rest } = args as { handler: number };
    expect(rest).toEqual({ event: 'deep-link://new-url', target: { kind: 'Any' } });
    expect(bridge.callbacks.has(handler)).toBe(true);

    const message = { event: 'deep-link://new-url', id: 7, payload: ['tallowick://auth?token=x'] };
    bridge.fire(handler, message);
    expect(received).toEqual([message]);
  });

  it('unlisten unregisters the callback and unsubscribes with the event id, once', async () => {
    bridge.answers.set('plugin:event|listen', 42);
    const unlisten = await listen('dictate://status', () => {});
    const handler = (bridge.calls[0].args as { handler: number }).handler;

    unlisten();
    unlisten();
    expect(bridge.callbacks.has(handler)).toBe(false);
    expect(bridge.calls.slice(1)).toEqual([
      { cmd: 'plugin:event|unlisten', args: { event: 'dictate://status', eventId: 42 } },
    ]);
  });

  it('a failing unlisten command does not surface', async () => {
    bridge.answers.set('plugin:event|listen', 1);
    bridge.answers.set('plugin:event|unlisten', failWith('window closed'));
    const unhandled: unknown[] = [];
    const onUnhandled = (reason: unknown) => unhandled.push(reason);
    process.on('unhandledRejection', onUnhandled);
    try {
      const unlisten = await listen('x', () => {});
      expect(() => unlisten()).not.toThrow();
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(unhandled).toEqual([]);
    } finally {
      process.off('unhandledRejection', onUnhandled);
    }
  });

  it('a refused subscription rejects with its error and leaves no callback behind', async () => {
    bridge.answers.set('plugin:event|listen', failWith('Command plugin:event|listen not allowed by ACL'));
    await expect(listen('x', () => {})).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    expect(bridge.callbacks.size).toBe(0);
  });
});

describe('emit, emitTo and the window label', () => {
  it('emit sends the event and payload to every window', async () => {
    await emit('region-selector://result', { x: -1820, y: 50, width: 300, height: 200 });
    expect(bridge.calls).toEqual([
      {
        cmd: 'plugin:event|emit',
        args: { event: 'region-selector://result', payload: { x: -1820, y: 50, width: 300, height: 200 } },
      },
    ]);
  });

  it('emitTo addresses one window by label', async () => {
    await emitTo('main', 'hud://ready', null);
    expect(bridge.calls).toEqual([
      {
        cmd: 'plugin:event|emit_to',
        args: { target: { kind: 'WebviewWindow', label: 'main' }, event: 'hud://ready', payload: null },
      },
    ]);
  });

  it('emit rejects with the command error', async () => {
    bridge.answers.set('plugin:event|emit', failWith('Command plugin:event|emit not allowed by ACL'));
    await expect(emit('x')).rejects.toBe('Command plugin:event|emit not allowed by ACL');
  });

  it('currentWindowLabel reads the bridge metadata', () => {
    expect(currentWindowLabel()).toBe('dictate-hud');
  });
});
