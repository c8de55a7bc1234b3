// The user's upcoming calendar meetings with the notetaker's plan for each: in short form on the home page,
// in full on the send-notetaker page. One action at a time runs in a list.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../client/api';
import {
  buttonOf,
  exclusionBody,
  notDispatchedReason,
  PLAN_BADGES,
  planOf,
  skipChoice,
  timeLine,
  type ListAction,
  type UpcomingMeeting,
} from './notetaker';

export const UPCOMING_REFRESH_MS = 30_000;

const keyOf = (m: UpcomingMeeting) => `${m.provider}:${m.id}`;

export function UpcomingList({
  botAutoJoinEnabled,
  limit,
  compact = false,
  onSeeMore,
}: {
  botAutoJoinEnabled: boolean;
  limit?: number;
  compact?: boolean;
  onSeeMore?: () => void;
}) {
  const [meetings, setMeetings] = useState<UpcomingMeeting[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [running, setRunning] = useState<string | null>(null);
  const busy = useRef(false);
  const alive = useRef(true);

  const load = useCallback(async () => {
    try {
      const answer = await api.get<{ events?: UpcomingMeeting[] | null }>('bot/upcoming');
      if (alive.current) setMeetings(answer?.events ?? []);
    } catch {
      // Keep the list shown so far.
    } finally {
      if (alive.current) setLoaded(true);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    const timer = setInterval(() => void load(), UPCOMING_REFRESH_MS);
    return () => {
      alive.current = false;
      clearInterval(timer);
    };
  }, [load]);

  const act = async (m: UpcomingMeeting, action: ListAction) => {
    if (busy.current) return;
    let request: (() => Promise<unknown>) | null = null;
    if (action === 'send') {
      request = async () => {
        const reply = await api.post('bot/join', { meetingUrl: m.meetingUrl, title: m.title, source: 'desktop' });
        const reason = notDispatchedReason(reply);
        if (reason !== null) window.alert(reason);
      };
    } else if (action === 'skip') {
      const type = skipChoice(m, (q) => window.confirm(q));
      if (type !== null) request = () => api.post('bot/exclusions', exclusionBody(m, type));
    } else if (m.exclusionId) {
      const exclusion = m.exclusionId;
      request = () => api.delete(`bot/exclusions/${encodeURIComponent(exclusion)}`);
    }
    if (!request) return;
    busy.current = true;
    setRunning(keyOf(m));
    try {
      await request();
      await load();
    } catch {
      // The list stays as it was.
    } finally {
      busy.current = false;
      if (alive.current) setRunning(null);
    }
  };

  if (!loaded || meetings.length === 0) return null;
  const shown = limit === undefined ? meetings : meetings.slice(0, limit);
  const hidden = meetings.length - shown.length;
  const now = new Date();

  return (
    <section data-upcoming={compact ? 'compact' : 'full'} className={`flex flex-col ${compact ? 'gap-1' : 'gap-2'}`}>
      {!compact && <h2 className="font-display text-[15px] font-bold tracking-tight">Upcoming meetings</h2>}
      <ul className={`flex flex-col rounded-2xl border border-border bg-bg-surface ${compact ? 'py-0.5' : 'py-1'}`}>
        {shown.map((m) => {
          const plan = planOf(m, botAutoJoinEnabled);
          const badge = PLAN_BADGES[plan];
          const button = buttonOf(m, plan);
          const isRunning = running === keyOf(m);
          return (
            <li
              key={keyOf(m)}
              data-meeting={m.id}
              className={`flex items-center gap-3 border-border px-3 not-last:border-b ${compact ? 'py-1.5' : 'py-2.5'}`}
            >
              <div className="min-w-0 flex-1">
                <div className="truncate text-sm font-medium">{m.title}</div>
                <div className="flex items-center gap-2 text-xs text-text-muted">
                  <span className="truncate">{timeLine(m, now)}</span>
                  <span className={`shrink-0 rounded-full px-2 py-px text-[11px] font-semibold ${badge.className}`}>
                    {badge.text}
                  </span>
                </div>
              </div>
              {button && (
                <button
                  type="button"
                  disabled={isRunning}
                  onClick={() => void act(m, button.action)}
                  className={`h-7 shrink-0 rounded-full px-3 text-xs font-semibold transition-colors disabled:opacity-60 ${
                    button.action === 'send'
                      ? 'bg-primary text-white hover:brightness-110'
                      : 'border border-border text-text-secondary hover:bg-bg-muted hover:text-text'
                  }`}
                >
                  {isRunning ? button.busy : button.label}
                </button>
              )}
            </li>
          );
        })}
      </ul>
      {hidden > 0 && onSeeMore && (
        <button
          type="button"
          onClick={onSeeMore}
          className="self-start px-1 text-xs font-semibold text-primary hover:underline"
        >
          {`${hidden} more upcoming →`}
        </button>
      )}
    </section>
  );
}
