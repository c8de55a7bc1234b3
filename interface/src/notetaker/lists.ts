// The notetaker's lists without React: the upcoming meetings (read every 30 s, one action at a time: send the
// bot, skip, re-enable) and the send-notetaker page (a pasted link sends the bot; the active bot sessions,
// read every 2 s while a bot joins or processes and every 5 s otherwise). A list left stops its timers, and
// answers that come after that change nothing.
import { serviceFailureText } from '../kit/errors';
import { createController, type Controlled } from '../kit/controller';
import {
  activeSessions,
  exclusionBody,
  notDispatchedReason,
  pollPeriod,
  skipChoice,
  type BotSession,
  type ListAction,
  type UpcomingMeeting,
} from './notetaker';

export const UPCOMING_REFRESH_MS = 30_000;

export interface NotetakerApi {
  get<T>(path: string): Promise<T>;
  post(path: string, body?: unknown): Promise<unknown>;
  delete(path: string): Promise<unknown>;
}

export const meetingKey = (m: UpcomingMeeting) => `${m.provider}:${m.id}`;

export interface UpcomingState {
  meetings: UpcomingMeeting[];
  loaded: boolean;
  /** The key of the meeting whose action runs. */
  running: string | null;
  /** The last action that failed, said under its meeting until another one succeeds. */
  failure: { key: string; text: string } | null;
}

const ACTION_WORDS: Record<ListAction, string> = {
  send: 'send the notetaker',
  skip: 'skip this meeting',
  reenable: 're-enable the notetaker',
};

export interface Upcoming extends Controlled<UpcomingState> {
  act(m: UpcomingMeeting, action: ListAction): Promise<void>;
}

export function createUpcoming(deps: {
  api: NotetakerApi;
  confirm(question: string): boolean;
  alert(text: string): void;
}): Upcoming {
  const c = createController<UpcomingState>({ meetings: [], loaded: false, running: null, failure: null }, () => {
    void load();
    c.every('load', UPCOMING_REFRESH_MS, () => void load());
  });

  const load = async () => {
    try {
      const answer = await deps.api.get<{ events?: UpcomingMeeting[] | null }>('bot/upcoming');
      c.setLive({ meetings: answer?.events ?? [] });
    } catch {
      // Keep the list shown so far.
    } finally {
      c.setLive({ loaded: true });
    }
  };

  const requestOf = (m: UpcomingMeeting, action: ListAction): (() => Promise<unknown>) | null => {
    if (action === 'send') {
      return async () => {
        const reply = await deps.api.post('bot/join', { meetingUrl: m.meetingUrl, title: m.title, source: 'desktop' });
        const reason = notDispatchedReason(reply);
        if (reason !== null) deps.alert(reason);
      };
    }
    if (action === 'skip') {
      const type = skipChoice(m, deps.confirm);
      return type === null ? null : () => deps.api.post('bot/exclusions', exclusionBody(m, type));
    }
    const exclusion = m.exclusionId;
    return exclusion ? () => deps.api.delete(`bot/exclusions/${encodeURIComponent(exclusion)}`) : null;
  };

  return {
    ...c.controls,
    async act(m, action) {
      if (c.get().running !== null) return;
      const request = requestOf(m, action);
      if (!request) return;
      c.set({ running: meetingKey(m) });
      try {
        await request();
        c.setLive({ failure: null });
        await load();
      } catch (error) {
        // The list stays as it was.
        c.setLive({ failure: { key: meetingKey(m), text: `Couldn't ${ACTION_WORDS[action]}: ${serviceFailureText(error)}.` } });
      } finally {
        c.set({ running: null });
      }
    },
  };
}

export interface SessionsState {
  sessions: BotSession[];
  sending: boolean;
  error: string | null;
  notice: string | null;
  /** A session that could not be removed, with why, until another removal succeeds. */
  removeFailure: { id: string; text: string } | null;
}

export interface BotSessions extends Controlled<SessionsState> {
  /** Sends the bot to a pasted link; answers whether it was sent (the field is then emptied). */
  send(link: string): Promise<boolean>;
  remove(s: BotSession): void;
}

export function createBotSessions(deps: { api: NotetakerApi }): BotSessions {
  const c = createController<SessionsState>({ sessions: [], sending: false, error: null, notice: null, removeFailure: null }, () => {
    void load();
    arm();
  });

  // The poll's period is chosen again whenever it changes with the sessions listed.
  const arm = () => c.every('poll', pollPeriod(c.get().sessions), () => void load());
  const load = async () => {
    try {
      const answer = await deps.api.get<{ meetings?: BotSession[] | null }>('bot/meetings');
      if (!c.live()) return;
      c.set({ sessions: activeSessions(answer?.meetings) });
      arm();
    } catch {
      // Keep the list.
    }
  };

  return {
    ...c.controls,
    async send(link) {
      const meetingUrl = link.trim();
      if (meetingUrl === '' || c.get().sending) return false;
      c.set({ sending: true, error: null, notice: null });
      try {
        const reply = await deps.api.post('bot/join', { meetingUrl });
        if (!c.live()) return false;
        const reason = notDispatchedReason(reply);
        if (reason !== null) c.set({ notice: reason });
        void load();
        return true;
      } catch (e) {
        c.setLive({ error: serviceFailureText(e) || 'Failed to send notetaker' });
        return false;
      } finally {
        c.setLive({ sending: false });
      }
    },
    remove(s) {
      deps.api
        .delete(`bot/meetings/${encodeURIComponent(s.id)}`)
        .then(
          () => {
            c.setLive({ removeFailure: null });
            return load();
          },
          (error: unknown) =>
            c.setLive({ removeFailure: { id: s.id, text: `Couldn't remove the notetaker: ${serviceFailureText(error)}.` } }),
        );
    },
  };
}
