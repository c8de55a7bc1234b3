// The user's upcoming calendar meetings with the notetaker's plan for each: in short form on the home page,
// in full on the send-notetaker page; the list and its actions are in lists.ts.
import { api } from '../client/api';
import { useController } from '../kit/useController';
import { createUpcoming, meetingKey as keyOf } from './lists';
import { buttonOf, meetingName, PLAN_BADGES, planOf, timeLine } from './notetaker';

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
  const [{ meetings, loaded, running, failure }, upcoming] = useController(() =>
    createUpcoming({ api, confirm: (q) => window.confirm(q), alert: (text) => window.alert(text) }),
  );
  const act = upcoming.act;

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
          const failed = failure?.key === keyOf(m) ? failure.text : null;
          return (
            <li
              key={keyOf(m)}
              data-meeting={m.id}
              aria-label={meetingName(m, badge.text, now)}
              className={`flex flex-wrap items-center gap-x-3 gap-y-1 border-border px-3 not-last:border-b ${compact ? 'py-1.5' : 'py-2.5'}`}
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
              {failed && (
                <p role="alert" data-meeting-error className="w-full text-xs leading-relaxed text-danger">
                  {failed}
                </p>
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
