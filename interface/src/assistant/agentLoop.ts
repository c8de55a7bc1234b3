// The computer-use assistant's step loop: the service's agent ("agent/step") answers with screen actions,
// which run through the native agent commands; a screen capture after each step goes back with the next
// request, until the agent is done, has no call, is stopped or denied, or 40 steps have run.
import { ApiError } from '../client/api';

export const MAX_STEPS = 40;

export interface AgentAction {
  type: string;
  x?: number;
  y?: number;
  button?: string;
  keys?: string[];
  text?: string;
  ms?: number;
}

export interface ComputerCall {
  callId: string;
  actions?: AgentAction[] | null;
  pendingSafetyChecks?: unknown[] | null;
}

export interface AgentStep {
  done?: boolean;
  text?: string | null;
  responseId?: string;
  sessionCostUsd?: number;
  computerCall?: ComputerCall | null;
}

interface ScreenCapture {
  image_base64: string;
  width: number;
  height: number;
  point_width: number;
  point_height: number;
}

export interface AgentCallbacks {
  onStatus: (line: string) => void;
  onAction: (action: AgentAction) => void;
  onCost: (usd: number) => void;
  shouldStop: () => boolean;
  onConfirm?: (checks: unknown[], actions: AgentAction[]) => Promise<boolean>;
}

export interface AgentDeps {
  postStep: (body: Record<string, unknown>) => Promise<AgentStep>;
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  sleep: (ms: number) => Promise<void>;
  newSessionId: () => string;
  log: (line: string) => void;
}

/** The texts of the service's refusals by status; a failure of another kind passes unchanged. */
export function agentError(error: unknown): unknown {
  if (!(error instanceof ApiError)) return error;
  switch (error.status) {
    case 404:
      return new Error("Agent service isn't deployed yet (404 \u2014 /agent/step not live).");
    case 401:
      return new Error('Not signed in (401). Sign in and try again.');
    case 429:
      return new Error('Daily agent-step limit reached (429).');
    case 503:
      return new Error("Computer use isn't configured on the server (503 \u2014 OPENAI_API_KEY missing).");
    default:
      return new Error(`Agent service error (${error.status}): ${error.message || 'unknown'}`);
  }
}

const round = (v: unknown) => Math.round(typeof v === 'number' ? v : 0);

/** The action as the log and the confirmation describe it. */
export function describeAction(a: AgentAction): string {
  const at = `(${round(a.x)}, ${round(a.y)})`;
  switch (a.type) {
    case 'click':
      return `Click ${at}${a.button && a.button !== 'left' ? ` [${a.button}]` : ''}`;
    case 'double_click':
      return `Double-click ${at}`;
    case 'move':
      return `Move to ${at}`;
    case 'type':
      return `Type \u201c${(a.text ?? '').slice(0, 40)}\u201d`;
    case 'keypress':
      return `Press ${(a.keys ?? []).join('+')}`;
    case 'screenshot':
      return 'Look at the screen';
    case 'wait':
      return 'Wait';
    default:
      return a.type;
  }
}

/** "Session cost: $" with four decimals below a cent, else three. */
export function costText(usd: number): string {
  return `Session cost: $${usd.toFixed(usd < 0.01 ? 4 : 3)}`;
}

async function carryOut(a: AgentAction, scale: { x: number; y: number }, deps: AgentDeps): Promise<void> {
  const x = (typeof a.x === 'number' ? a.x : 0) * scale.x;
  const y = (typeof a.y === 'number' ? a.y : 0) * scale.y;
  switch (a.type) {
    case 'screenshot':
      return;
    case 'wait':
      await deps.sleep(typeof a.ms === 'number' ? a.ms : 1000);
      return;
    case 'move':
      await deps.invoke('agent_mouse_move', { x, y });
      return;
    case 'click':
    case 'double_click':
      await deps.invoke('agent_click', {
        x,
        y,
        button: a.button ?? 'left',
        double: a.type === 'double_click',
        keys: a.keys ?? [],
      });
      return;
    case 'type':
      await deps.invoke('agent_type_text', { text: a.text ?? '' });
      return;
    case 'keypress':
      await deps.invoke('agent_key_press', { keys: a.keys ?? [] });
      return;
    case 'scroll':
    case 'drag':
      deps.log(`agent: action '${a.type}' not yet supported; skipping`);
      return;
    default:
      deps.log(`agent: unknown action '${a.type}'; skipping`);
  }
}

/** Runs one task to its end; resolves with the result text, rejects with the failure that ended it. */
export async function runAgentTask(task: string, cb: AgentCallbacks, deps: AgentDeps): Promise<string> {
  const post = async (body: Record<string, unknown>) => {
    let step: AgentStep;
    try {
      step = await deps.postStep(body);
    } catch (error) {
      throw agentError(error);
    }
    if (typeof step?.sessionCostUsd === 'number') cb.onCost(step.sessionCostUsd);
    return step ?? {};
  };

  cb.onStatus('Starting\u2026');
  const sessionId = deps.newSessionId();
  let step = await post({ task: task.trim(), sessionId });
  const scale = { x: 1, y: 1 };

  for (let i = 0; i < MAX_STEPS; i++) {
    if (cb.shouldStop()) {
      cb.onStatus('Stopped.');
      return 'Stopped by user.';
    }
    if (step.done) {
      cb.onStatus('Done.');
      return step.text ?? '';
    }
    const call = step.computerCall;
    if (!call) {
      cb.onStatus('No further actions.');
      return step.text ?? '';
    }
    const actions = call.actions ?? [];
    const checks = call.pendingSafetyChecks ?? [];
    let acknowledged: unknown[] = [];
    if (checks.length > 0) {
      const approved = cb.onConfirm ? await cb.onConfirm(checks, actions) : false;
      if (!approved) {
        cb.onStatus('Action not approved \u2014 stopping.');
        return 'Stopped \u2014 action not approved.';
      }
      acknowledged = checks;
    }
    for (const action of actions) {
      if (cb.shouldStop()) break;
      cb.onAction(action);
      await carryOut(action, scale, deps);
    }
    const capture = (await deps.invoke('agent_capture_screen')) as ScreenCapture;
    scale.x = capture.point_width / capture.width;
    scale.y = capture.point_height / capture.height;
    step = await post({
      previousResponseId: step.responseId,
      callId: call.callId,
      screenshotBase64: capture.image_base64,
      acknowledgedSafetyChecks: acknowledged,
      displayWidth: capture.width,
      displayHeight: capture.height,
      sessionId,
    });
  }
  cb.onStatus('Reached step limit.');
  return 'Reached the maximum number of steps.';
}
