// The recording detail page without React: the recording read once, the comments and their audience every
// 15 s, who is signed in (whose comments may be deleted), the rename, the action items' checks, the comments'
// post and deletion, and the share link's check mark for 2 s. A page left stops its timers, and answers that
// come after that change nothing.
import { createStore, type Store } from '../lib/store';
import { renameTitle, type ActionItem, type AudienceMember, type Comment, type RecordingDetail } from './rules';

export const COMMENTS_REFRESH_MS = 15_000;
export const LINK_CHECK_MS = 2_000;

export interface DetailState {
  detail: RecordingDetail | null;
  loading: boolean;
  comments: Comment[];
  audience: AudienceMember[];
  currentUserId: string | null;
  /** The share link's check mark, for 2 s after a copy. */
  linkCopied: boolean;
}

export const INITIAL_DETAIL: DetailState = {
  detail: null,
  loading: true,
  comments: [],
  audience: [],
  currentUserId: null,
  linkCopied: false,
};

export interface DetailDeps {
  api: {
    get<T>(path: string): Promise<T>;
    post(path: string, body?: unknown): Promise<unknown>;
    patch(path: string, body?: unknown): Promise<unknown>;
    delete(path: string): Promise<unknown>;
  };
  checkUser(): Promise<{ user?: { id?: unknown } | null }>;
  /** Copies the recording's share link; answers whether it is on the clipboard. */
  copyLink(recordingId: string): Promise<boolean>;
  confirm(question: string): boolean;
}

export interface DetailPage {
  state(): DetailState;
  subscribe: Store<DetailState>['subscribe'];
  start(): void;
  stop(): void;
  /** Saves a new title typed in place; an empty or unchanged one saves nothing. */
  rename(typed: string): void;
  toggleItem(item: ActionItem): void;
  deleteComment(comment: Comment): void;
  /** Posts a comment; rejects when the service refuses it, so that the field keeps the text. */
  post(body: string, mentions: unknown[]): Promise<void>;
  copyLink(): void;
}

export const DELETE_COMMENT_QUESTION = 'Delete this comment?';

export function createDetailPage(recordingId: string, deps: DetailDeps): DetailPage {
  const store = createStore(INITIAL_DETAIL);
  const set = store.set;
  const base = `recordings/${encodeURIComponent(recordingId)}`;
  let running = false;
  let refresh: ReturnType<typeof setInterval> | null = null;
  let checkTimer: ReturnType<typeof setTimeout> | null = null;

  const changeDetail = (change: (d: RecordingDetail) => RecordingDetail) => {
    const { detail } = store.get();
    if (running && detail) set({ detail: change(detail) });
  };

  const readComments = async () => {
    try {
      const [c, a] = await Promise.all([
        deps.api.get<{ comments?: Comment[] | null }>(`${base}/comments`),
        deps.api.get<{ audience?: AudienceMember[] | null }>(`${base}/comments/audience`),
      ]);
      if (running) set({ comments: c?.comments ?? [], audience: a?.audience ?? [] });
    } catch {
      // Keep what is shown.
    }
  };

  return {
    state: store.get,
    subscribe: store.subscribe,
    start() {
      if (running) return;
      running = true;
      deps.api
        .get<RecordingDetail>(base)
        .then((answer) => running && set({ detail: answer?.recording ? answer : null }))
        .catch(() => {})
        .finally(() => running && set({ loading: false }));
      void readComments();
      refresh = setInterval(() => void readComments(), COMMENTS_REFRESH_MS);
      void deps
        .checkUser()
        .then((check) => {
          if (running && check.user?.id != null) set({ currentUserId: String(check.user.id) });
        })
        .catch(() => {});
    },
    stop() {
      running = false;
      if (refresh !== null) clearInterval(refresh);
      if (checkTimer !== null) clearTimeout(checkTimer);
      refresh = checkTimer = null;
    },
    rename(typed) {
      const { detail } = store.get();
      if (!detail) return;
      const title = renameTitle(typed, detail.recording.title);
      if (title === null) return;
      deps.api
        .patch(base, { title })
        .then(() => changeDetail((d) => ({ ...d, recording: { ...d.recording, title } })))
        .catch(() => {});
    },
    toggleItem(item) {
      const isCompleted = !item.isCompleted;
      deps.api
        .patch(`${base}/action-items/${encodeURIComponent(item.id)}`, { isCompleted })
        .then(() =>
          changeDetail((d) => ({
            ...d,
            actionItems: (d.actionItems ?? []).map((x) => (x.id === item.id ? { ...x, isCompleted } : x)),
          })),
        )
        .catch(() => {});
    },
    deleteComment(comment) {
      if (!deps.confirm(DELETE_COMMENT_QUESTION)) return;
      deps.api
        .delete(`${base}/comments/${encodeURIComponent(comment.id)}`)
        .catch(() => {})
        .finally(() => void readComments());
    },
    async post(body, mentions) {
      await deps.api.post(`${base}/comments`, { body, mentions });
      void readComments();
    },
    copyLink() {
      void deps.copyLink(recordingId).then((ok) => {
        if (!ok || !running) return;
        if (checkTimer !== null) clearTimeout(checkTimer);
        set({ linkCopied: true });
        checkTimer = setTimeout(() => {
          checkTimer = null;
          set({ linkCopied: false });
        }, LINK_CHECK_MS);
      });
    },
  };
}
