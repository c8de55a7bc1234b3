// The notetaker's lists without React: the upcoming meetings (read every 30 s, one action at a time: send the
// bot, skip, re-enable) and the send-notetaker page (a pasted link sends the bot; the active bot sessions,
// read every 2 s while a bot joins or processes and every 5 s otherwise). A list left stops its timers, and
// answers that come after that change nothing.
import { failureText } from '../kit/errors';
import { createStore, type Store } from '../lib/store';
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
}

export interface Upcoming {
  state(): UpcomingState;
  subscribe: Store<UpcomingState>['subscribe'];
  start(): void;
  stop(): void;
  act(m: UpcomingMeeting, action: ListAction): Promise<void>;
}

export function createUpcoming(deps: {
  api: NotetakerApi;
  confirm(question: string): boolean;
  alert(text: string): void;
}): Upcoming {
  const store = createStore<UpcomingState>({ meetings: [], loaded: false, running: null });
  let running = false;
  let timer: ReturnType<typeof setInterval> | null = null;

  const load = async () => {
    try {
      const answer = await deps.api.get<{ events?: UpcomingMeeting[] | null }>('bot/upcoming');
      if (running) store.set({ meetings: answer?.events ?? [] });
    } catch {
      // Keep the list shown so far.
    } finally {
      if (running) store.set({ loaded: true });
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
    state: store.get,
    subscribe: store.subscribe,
    start() {
      if (running) return;
      running = true;
      void load();
      timer = setInterval(() => void load(), UPCOMING_REFRESH_MS);
    },
    stop() {
      running = false;
      if (timer !== null) clearInterval(timer);
      timer = null;
    },
    async act(m, action) {
      if (store.get().running !== null) return;
      const request = requestOf(m, action);
      if (!request) return;
      store.set({ running: meetingKey(m) });
      try {
        await request();
        await load();
      } catch {
        // The list stays as it was.
      } finally {
        store.set({ running: null });
      }
    },
  };
}

export interface SessionsState {
  sessions: BotSession[];
  sending: boolean;
  error: string | null;
  notice: string | null;
}

export interface BotSessions {
  state(): SessionsState;
  subscribe: Store<SessionsState>['subscribe'];
  start(): void;
  stop(): void;
  /** Sends the bot to a pasted link; answers whether it was sent (the field is then emptied). */
  send(link: string): Promise<boolean>;
  remove(s: BotSession): void;
}

export function createBotSessions(deps: { api: NotetakerApi }): BotSessions {
  const store = createStore<SessionsState>({ sessions: [], sending: false, error: null, notice: null });
  let running = false;
  let timer: ReturnType<typeof setInterval> | null = null;
  let period = 0;

  // The poll's period is chosen again whenever it changes with the sessions listed.
  const arm = () => {
    const next = pollPeriod(store.get().sessions);
    if (!running || (timer !== null && next === period)) return;
    if (timer !== null) clearInterval(timer);
    period = next;
    timer = setInterval(() => void load(), period);
  };
  const load = async () => {
    try {
      const answer = await deps.api.get<{ meetings?: BotSession[] | null }>('bot/meetings');
      if (!running) return;
      store.set({ sessions: activeSessions(answer?.meetings) });
      arm();
    } catch {
      // Keep the list.
    }
  };

  return {
    state: store.get,
    subscribe: store.subscribe,
    start() {
      if (running) return;
      running = true;
      void load();
      arm();
    },
    stop() {
      running = false;
      if (timer !== null) clearInterval(timer);
      timer = null;
    },
    async send(link) {
      const meetingUrl = link.trim();
      if (meetingUrl === '' || store.get().sending) return false;
      store.set({ sending: true, error: null, notice: null });
      try {
        const reply = await deps.api.post('bot/join', { meetingUrl });
        if (!running) return false;
        const reason = notDispatchedReason(reply);
        if (reason !== null) store.set({ notice: reason });
        void load();
        return true;
      } catch (e) {
        if (running) store.set({ error: failureText(e) || 'Failed to send notetaker' });
        return false;
      } finally {
        if (running) store.set({ sending: false });
      }
    },
    remove(s) {
      deps.api
        .delete(`bot/meetings/${encodeURIComponent(s.id)}`)
        .then(() => load())
        .catch(() => {});
    },
  };
}
