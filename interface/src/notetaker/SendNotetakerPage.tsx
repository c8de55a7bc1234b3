// The send-notetaker page: a pasted meeting link sends the bot; the upcoming meetings in full; the bot
// sessions that are still active, polled every 2 s while a bot joins or processes and every 5 s otherwise
// (lists.ts).
import { useState } from 'react';
import { api } from '../client/api';
import type { User } from '../client/types';
import { Icon, IconButton, PageHeader, ScrollArea } from '../kit/ui';
import { useController } from '../kit/useController';
import { createBotSessions } from './lists';
import { canRemove, platformIcon, statusColour, statusLine } from './notetaker';
import { UpcomingList } from './UpcomingList';

export function SendNotetakerPage({ user, onBack }: { user: User; onBack: () => void }) {
  const [link, setLink] = useState('');
  const [{ sessions, sending, error, notice, removeFailure }, page] = useController(() => createBotSessions({ api }));

  const send = async () => {
    if (await page.send(link)) setLink('');
  };
  const remove = page.remove;

  return (
    <section data-page="send-notetaker" className="flex min-h-0 flex-1 flex-col">
      <PageHeader title="Send Notetaker" onBack={onBack} />
      <ScrollArea>
        <div className="mx-auto flex w-full max-w-2xl flex-col gap-5 px-4 pt-4 pb-6">
          <div className="flex flex-col gap-2 rounded-2xl border border-border bg-bg-surface p-4">
            <label htmlFor="meeting-link" className="text-sm font-semibold">
              Paste a meeting URL
            </label>
            <input
              id="meeting-link"
              type="text"
              value={link}
              onChange={(e) => setLink(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void send();
              }}
              placeholder="https://zoom.us/j/1234567890?pwd=…"
              className="h-10 rounded-xl border border-border bg-bg px-3 text-sm outline-none placeholder:text-text-muted focus:border-primary"
            />
            <p className="text-xs text-text-muted">Supports Zoom, Google Meet, Microsoft Teams</p>
            {error && (
              <p role="alert" className="text-xs font-medium text-danger">
                {error}
              </p>
            )}
            {notice && (
              <div data-notice className="rounded-xl border border-warning/40 bg-warning/10 px-3 py-2 text-xs text-text">
                {notice}
              </div>
            )}
            <button
              type="button"
              onClick={() => void send()}
              disabled={sending || link.trim() === ''}
              className="mt-1 flex h-10 items-center justify-center gap-2 rounded-xl bg-primary text-sm font-semibold text-white transition hover:brightness-110 disabled:opacity-40"
            >
              <Icon name="smart_toy" size={18} />
              {sending ? 'Sending...' : 'Send Notetaker'}
            </button>
          </div>

          <UpcomingList botAutoJoinEnabled={Boolean(user.botAutoJoinEnabled)} />

          {sessions.length > 0 && (
            <div className="flex flex-col gap-2">
              <h2 className="font-display text-[15px] font-bold tracking-tight">Active Sessions</h2>
              <ul className="flex flex-col rounded-2xl border border-border bg-bg-surface py-1">
                {sessions.map((s) => (
                  <li key={s.id} data-session={s.id} className="flex flex-wrap items-center gap-x-3 gap-y-1 border-border px-3 py-2.5 not-last:border-b">
                    <span style={{ color: statusColour(s.botStatus) }} className="inline-flex">
                      <Icon name={platformIcon(s.meetingPlatform)} size={22} />
                    </span>
                    <div className="min-w-0 flex-1">
                      <div className="truncate text-sm font-medium">{statusLine(s)}</div>
                      <div className="truncate text-xs text-text-muted">{s.meetingUrl}</div>
                    </div>
                    {canRemove(s) && <IconButton icon="close" label="Remove" onClick={() => remove(s)} />}
                    {removeFailure?.id === s.id && (
                      <p role="alert" className="w-full text-xs leading-relaxed text-danger">
                        {removeFailure.text}
                      </p>
                    )}
                  </li>
                ))}
              </ul>
            </div>
          )}
        </div>
      </ScrollArea>
    </section>
  );
}
