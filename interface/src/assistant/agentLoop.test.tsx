import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../client/api';
import { byText, click, fakeNative, mount, type, type Mounted } from '../test/render';
import { costText, describeAction, runAgentTask, type AgentAction, type AgentCallbacks, type AgentDeps, type AgentStep } from './agentLoop';

const api = vi.hoisted(() => ({ post: vi.fn() }));
vi.mock('../client/api', async (original) => ({ ...(await original<typeof import('../client/api')>()), api }));

import { AssistantPage } from './AssistantPage';

const CAPTURE = { image_base64: 'AAAA', width: 2000, height: 1000, point_width: 1000, point_height: 500 };

function harness(steps: (AgentStep | Error)[], callbacks: Partial<AgentCallbacks> = {}) {
  const requests: Record<string, unknown>[] = [];
  const status: string[] = [];
  const costs: number[] = [];
  const deps: AgentDeps = {
    postStep: vi.fn(async (body) => {
      requests.push(body);
      const next = steps.shift() ?? { computerCall: { callId: 'again', actions: [] }, responseId: 'r' };
      if (next instanceof Error) throw next;
      return next;
    }),
    invoke: vi.fn(async (cmd: string) => (cmd === 'agent_capture_screen' ? CAPTURE : null)),
    sleep: vi.fn(async () => {}),
    newSessionId: () => 'session-1',
    log: vi.fn(),
  };
  const cb: AgentCallbacks = {
    onStatus: (line) => status.push(line),
    onAction: () => {},
    onCost: (usd) => costs.push(usd),
    shouldStop: () => false,
    ...callbacks,
  };
  return { deps, cb, requests, status, costs };
}

const call = (callId: string, actions: AgentAction[], more = {}) =>
  ({ responseId: `resp-${callId}`, computerCall: { callId, actions, ...more } }) as AgentStep;

describe('the step loop', () => {
  it('a first answer that is done ends at once with its text and no native command', async () => {
    const h = harness([{ done: true, text: 'All set', sessionCostUsd: 0.002 }]);
    await expect(runAgentTask('  open it  ', h.cb, h.deps)).resolves.toBe('All set');
    expect(h.requests).toEqual([{ task: 'open it', sessionId: 'session-1' }]);
    expect(h.deps.invoke).not.toHaveBeenCalled();
    expect(h.status).toEqual(['Starting…', 'Done.']);
    expect(h.costs).toEqual([0.002]);
  });

  it('a first answer without a call or text ends with an empty text', async () => {
    const h = harness([{}]);
    await expect(runAgentTask('t', h.cb, h.deps)).resolves.toBe('');
    expect(h.status.at(-1)).toBe('No further actions.');
  });

  it('the first step runs unscaled; later steps scale by the last capture; waits; the next request carries the capture', async () => {
    const h = harness([
      call('c1', [{ type: 'click', x: 100, y: 50 }, { type: 'wait', ms: 250 }, { type: 'wait' }, { type: 'scroll' }, { type: 'zoom' }]),
      call('c2', [{ type: 'double_click', x: 100, y: 50, button: 'right', keys: ['ctrl'] }, { type: 'move', x: 3, y: 4 }]),
      { done: true, text: 'ok' },
    ]);
    await runAgentTask('t', h.cb, h.deps);
    const invoke = (h.deps.invoke as ReturnType<typeof vi.fn>).mock.calls;
    expect(invoke).toEqual([
      ['agent_click', { x: 100, y: 50, button: 'left', double: false, keys: [] }],
      ['agent_capture_screen'],
      ['agent_click', { x: 50, y: 25, button: 'right', double: true, keys: ['ctrl'] }],
      ['agent_mouse_move', { x: 1.5, y: 2 }],
      ['agent_capture_screen'],
    ]);
    expect((h.deps.sleep as ReturnType<typeof vi.fn>).mock.calls).toEqual([[250], [1000]]);
    expect(h.deps.log).toHaveBeenCalledWith("agent: action 'scroll' not yet supported; skipping");
    expect(h.deps.log).toHaveBeenCalledWith("agent: unknown action 'zoom'; skipping");
    expect(h.requests[1]).toEqual({
      previousResponseId: 'resp-c1',
      callId: 'c1',
      screenshotBase64: 'AAAA',
      acknowledgedSafetyChecks: [],
      displayWidth: 2000,
      displayHeight: 1000,
      sessionId: 'session-1',
    });
  });

  it('a denied sensitive action ends the task and sends nothing more; an approved one passes its checks back', async () => {
    const checks = [{ id: 'sc1', code: 'malicious_instructions' }];
    let h = harness([call('c1', [{ type: 'type', text: 'x' }], { pendingSafetyChecks: checks })], {
      onConfirm: async () => false,
    });
    await expect(runAgentTask('t', h.cb, h.deps)).resolves.toBe('Stopped — action not approved.');
    expect(h.status.at(-1)).toBe('Action not approved — stopping.');
    expect(h.requests).toHaveLength(1);
    expect(h.deps.invoke).not.toHaveBeenCalled();

    h = harness([call('c1', [], { pendingSafetyChecks: checks }), { done: true }], { onConfirm: async () => true });
    await runAgentTask('t', h.cb, h.deps);
    expect(h.requests[1]!.acknowledgedSafetyChecks).toEqual(checks);
  });

  it('forty steps without done end with the step limit after 41 requests', async () => {
    const h = harness([]);
    await expect(runAgentTask('t', h.cb, h.deps)).resolves.toBe('Reached the maximum number of steps.');
    expect(h.requests).toHaveLength(41);
    expect(h.status.at(-1)).toBe('Reached step limit.');
  });

  it('a stop is noticed before the next action and after the step', async () => {
    let stop = false;
    const h = harness([call('c1', [{ type: 'wait', ms: 1 }, { type: 'wait', ms: 2 }])], { shouldStop: () => stop });
    h.deps.sleep = vi.fn(async () => {
      stop = true;
    });
    await expect(runAgentTask('t', h.cb, h.deps)).resolves.toBe('Stopped by user.');
    expect(h.deps.sleep).toHaveBeenCalledTimes(1);
    expect(h.requests).toHaveLength(2);
  });

  it.each([
    [404, 'x', "Agent service isn't deployed yet (404 — /agent/step not live)."],
    [401, 'x', 'Not signed in (401). Sign in and try again.'],
    [429, 'slow down', 'Daily agent-step limit reached (429).'],
    [503, 'x', "Computer use isn't configured on the server (503 — OPENAI_API_KEY missing)."],
    [500, '', 'Agent service error (500): unknown'],
    [502, 'Bad Gateway', 'Agent service error (502): Bad Gateway'],
  ])('status %i fails with its text', async (status, message, text) => {
    const h = harness([new ApiError(status, message, {})]);
    await expect(runAgentTask('t', h.cb, h.deps)).rejects.toThrow(text);
  });

  it('a network failure passes unchanged', async () => {
    const failure = new TypeError('Failed to fetch');
    const h = harness([failure]);
    await expect(runAgentTask('t', h.cb, h.deps)).rejects.toBe(failure);
  });
});

describe('texts', () => {
  it.each([
    [{ type: 'click', x: 10.4, y: 20.6 }, 'Click (10, 21)'],
    [{ type: 'click', x: 1, y: 2, button: 'right' }, 'Click (1, 2) [right]'],
    [{ type: 'click', button: 'left' }, 'Click (0, 0)'],
    [{ type: 'double_click', x: 1, y: 2 }, 'Double-click (1, 2)'],
    [{ type: 'move', x: 1, y: 2 }, 'Move to (1, 2)'],
    [{ type: 'type', text: 'a'.repeat(50) }, `Type “${'a'.repeat(40)}”`],
    [{ type: 'keypress', keys: ['ctrl', 'c'] }, 'Press ctrl+c'],
    [{ type: 'screenshot' }, 'Look at the screen'],
    [{ type: 'wait' }, 'Wait'],
    [{ type: 'drag' }, 'drag'],
  ])('%j reads %s', (action, text) => expect(describeAction(action)).toBe(text));

  it.each([
    [0.0042, 'Session cost: $0.0042'],
    [0.125, 'Session cost: $0.125'],
    [0.01, 'Session cost: $0.010'],
    [0, 'Session cost: $0.0000'],
  ])('cost %f reads %s', (usd, text) => expect(costText(usd)).toBe(text));
});

describe('assistant page', () => {
  let page: Mounted | null = null;
  afterEach(() => {
    page?.unmount();
    page = null;
    api.post.mockReset();
  });

  it('runs a task to the native refusal: the log, the error, the result and the cost', async () => {
    const native = fakeNative();
    native.invoke.mockImplementation(async (cmd: string) => {
      throw cmd === 'agent_capture_screen' ? 'computer-use screen capture is macOS-only' : 'computer-use actions are macOS-only';
    });
    api.post.mockResolvedValueOnce({ responseId: 'r1', sessionCostUsd: 0.0042, computerCall: { callId: 'c', actions: [{ type: 'click', x: 5, y: 6 }] } });
    page = await mount(<AssistantPage onBack={() => {}} />, native);
    const run = () => byText(page!.container, 'Run')!;
    expect(run().hasAttribute('disabled')).toBe(true);
    await type(page.container.querySelector('textarea')!, 'Open Downloads');
    await click(run());
    await page.settle();
    const log = [...page.container.querySelectorAll('[data-log] li')].map((li) => li.textContent);
    expect(log).toEqual(['Starting…', '→ Click (5, 6)', 'Error: computer-use actions are macOS-only']);
    expect(page.container.querySelector('[data-result]')!.textContent).toBe('The task failed.');
    expect(page.container.querySelector('[data-cost]')!.textContent).toBe('Session cost: $0.0042');
    expect(byText(page.container, 'Run')).toBeDefined();
  });

  it('asks for a sensitive action and stops on Deny; an empty final text reads "Done."', async () => {
    api.post.mockResolvedValueOnce({
      responseId: 'r1',
      computerCall: { callId: 'c', actions: [{ type: 'keypress', keys: ['cmd', 'q'] }], pendingSafetyChecks: [{ id: 's' }] },
    });
    page = await mount(<AssistantPage onBack={() => {}} />, fakeNative());
    await type(page.container.querySelector('textarea')!, 'Quit');
    await click(byText(page.container, 'Run'));
    await page.settle();
    const panel = page.container.querySelector('[role="alertdialog"]')!;
    expect(panel.textContent).toContain('Press cmd+q');
    expect(page.container.querySelector<HTMLButtonElement>('button[aria-label="Back"]')!.disabled).toBe(true);
    await click(byText(panel, 'Deny'));
    await page.settle();
    expect(page.container.querySelector('[role="alertdialog"]')).toBeNull();
    expect(page.container.querySelector('[data-result]')!.textContent).toBe('Stopped — action not approved.');
    expect(api.post).toHaveBeenCalledTimes(1);

    api.post.mockResolvedValueOnce({ done: true });
    await click(byText(page.container, 'Run'));
    await page.settle();
    expect(page.container.querySelector('[data-result]')!.textContent).toBe('Done.');
  });
});
