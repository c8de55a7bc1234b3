// The assistant page: a task in words, run step by step by the service's agent through the native agent
// commands, with a running log, the session's cost and the confirmation of sensitive actions.
import { useEffect, useRef, useState } from 'react';
import { api } from '../client/api';
import { useNativeApi } from '../lib/native';
import { failureText } from '../kit/errors';
import { ScrollArea } from '../kit/ui';
import { forDesktop } from '../kit/desktop';
import { costText, describeAction, runAgentTask, type AgentAction, type AgentStep } from './agentLoop';

interface Confirmation {
  actions: AgentAction[];
  answer: (approved: boolean) => void;
}

export function AssistantPage({ onBack }: { onBack: () => void }) {
  const native = useNativeApi();
  const [task, setTask] = useState('');
  const [running, setRunning] = useState(false);
  const [log, setLog] = useState<string[]>([]);
  const [result, setResult] = useState<string | null>(null);
  const [cost, setCost] = useState<number | null>(null);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const stop = useRef(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const add = (line: string) => {
    if (alive.current) setLog((lines) => [...lines, line]);
  };

  const run = async () => {
    const text = task.trim();
    if (text === '' || running) return;
    setLog([]);
    setResult(null);
    setCost(null);
    stop.current = false;
    setRunning(true);
    try {
      const answer = await runAgentTask(
        text,
        {
          onStatus: add,
          onAction: (action) => add(`\u2192 ${describeAction(action)}`),
          onCost: (usd) => alive.current && setCost(usd),
          shouldStop: () => stop.current || !alive.current,
          onConfirm: (_checks, actions) =>
            new Promise<boolean>((resolve) => {
              if (!alive.current) return resolve(false);
              setConfirmation({
                actions,
                answer: (approved) => {
                  setConfirmation(null);
                  resolve(approved);
                },
              });
            }),
        },
        {
          postStep: (body) => api.post<AgentStep>('agent/step', body),
          invoke: (cmd, args) => native.invoke(cmd, args),
          sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
          newSessionId: () => crypto.randomUUID(),
          log: (line) => console.log(line),
        },
      );
      if (alive.current) setResult(answer || 'Done.');
    } catch (error) {
      add(`Error: ${failureText(error)}`);
      if (alive.current) setResult('The task failed.');
    } finally {
      if (alive.current) {
        setRunning(false);
        setConfirmation(null);
      }
    }
  };

  const askStop = () => {
    stop.current = true;
    add('Stopping\u2026');
  };

  return (
    <section data-page="assistant" className="flex min-h-0 flex-1 flex-col">
      <header className="flex h-14 shrink-0 items-center gap-2 border-b border-border px-3">
        <button
          type="button"
          aria-label="Back"
          title="Back"
          onClick={onBack}
          disabled={running}
          className="inline-flex size-8 items-center justify-center rounded-full text-xl text-text-secondary transition-colors hover:bg-bg-muted hover:text-text disabled:pointer-events-none disabled:opacity-40"
        >
          ‹
        </button>
        <div className="min-w-0 flex-1">
          <h1 className="truncate font-display text-base leading-tight font-bold tracking-tight">AI Assistant</h1>
          <p className="truncate text-xs text-text-muted">{forDesktop('Describe a task — it controls your Mac to do it', 'Describe a task — it uses this computer to do it')}</p>
        </div>
      </header>
      <ScrollArea>
        <div className="mx-auto flex w-full max-w-2xl flex-col gap-3 px-4 pt-4 pb-6">
          <textarea
            rows={3}
            value={task}
            disabled={running}
            aria-label="Task"
            onChange={(e) => setTask(e.target.value)}
            placeholder="e.g. Open my Downloads folder and sort by date"
            className="resize-none rounded-xl border border-border bg-bg px-3 py-2 text-sm outline-none placeholder:text-text-muted focus:border-primary disabled:opacity-60"
          />
          <div className="flex items-center gap-3">
            {running ? (
              <button
                type="button"
                onClick={askStop}
                className="h-9 rounded-full border border-border px-4 text-sm font-semibold text-text hover:bg-bg-muted"
              >
                ⏹ Stop
              </button>
            ) : (
              <button
                type="button"
                onClick={() => void run()}
                disabled={task.trim() === ''}
                className="h-9 rounded-full bg-primary px-5 text-sm font-semibold text-white transition hover:brightness-110 disabled:opacity-40"
              >
                Run
              </button>
            )}
            {cost !== null && (
              <span data-cost className="text-xs text-text-muted tabular-nums">
                {costText(cost)}
              </span>
            )}
          </div>

          {confirmation && (
            <div role="alertdialog" aria-label="Confirm action" className="flex flex-col gap-2 rounded-2xl border border-warning/50 bg-warning/10 p-3">
              <p className="text-sm font-semibold">Confirm action</p>
              <p className="text-xs text-text-secondary">The assistant wants to take an action it flagged as sensitive:</p>
              <p className="text-sm">
                {confirmation.actions.length > 0 ? confirmation.actions.map(describeAction).join(', ') : '—'}
              </p>
              <div className="flex gap-2">
                <button
                  type="button"
                  onClick={() => confirmation.answer(true)}
                  className="h-8 rounded-full bg-primary px-4 text-xs font-semibold text-white hover:brightness-110"
                >
                  Approve
                </button>
                <button
                  type="button"
                  onClick={() => confirmation.answer(false)}
                  className="h-8 rounded-full border border-border px-4 text-xs font-semibold hover:bg-bg-muted"
                >
                  Deny
                </button>
              </div>
            </div>
          )}

          {log.length > 0 && (
            <ol data-log className="flex flex-col gap-0.5 rounded-2xl bg-bg-surface p-3 font-mono text-xs text-text-secondary">
              {log.map((line, i) => (
                <li key={i} className="break-words whitespace-pre-wrap">
                  {line}
                </li>
              ))}
            </ol>
          )}
          {result !== null && (
            <p data-result className="text-sm font-medium whitespace-pre-wrap">
              {result}
            </p>
          )}
        </div>
      </ScrollArea>
    </section>
  );
}
