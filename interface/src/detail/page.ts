// The recording detail page without React: the recording read once, the comments and their audience every
// 15 s, who is signed in (whose comments may be deleted), the rename, the action items' checks, the comments'
// post and deletion, and the share link's check mark for 2 s. A page left stops its timers, and answers that
// come after that change nothing. An action the service refuses (or that never reaches it) is said where the
// user acted, with what they asked for kept so that they can try again; the next action that succeeds clears it.
import { createController, type Controlled } from '../kit/controller';
import { serviceFailureText } from '../kit/errors';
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
  /** The last action that failed, until another one succeeds. */
  failure: ActionFailure | null;
}

/** Where a failure is said: under the header (rename, link), over the action items, in the thread. */
export interface ActionFailure {
  where: 'header' | 'items' | 'thread';
  text: string;
  /** Sends the same request again (the typed title, the item's new state); none where the user simply acts again. */
  retry?: () => void;
}

export const INITIAL_DETAIL: DetailState = {
  detail: null,
  loading: true,
  comments: [],
  audience: [],
  currentUserId: null,
  linkCopied: false,
  failure: null,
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

export interface DetailPage extends Controlled<DetailState> {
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
  const base = `recordings/${encodeURIComponent(recordingId)}`;
  const c = createController(INITIAL_DETAIL, () => {
    deps.api
      .get<RecordingDetail>(base)
      .then((answer) => c.setLive({ detail: answer?.recording ? answer : null }))
      .catch(() => {})
      .finally(() => c.setLive({ loading: false }));
    void readComments();
    c.every('comments', COMMENTS_REFRESH_MS, () => void readComments());
    void deps
      .checkUser()
      .then((check) => {
        if (check.user?.id != null) c.setLive({ currentUserId: String(check.user.id) });
      })
      .catch(() => {});
  });

  const changeDetail = (change: (d: RecordingDetail) => RecordingDetail) => {
    const { detail } = c.get();
    if (detail) c.setLive({ detail: change(detail) });
  };

  const readComments = async () => {
    try {
      const [found, a] = await Promise.all([
        deps.api.get<{ comments?: Comment[] | null }>(`${base}/comments`),
        deps.api.get<{ audience?: AudienceMember[] | null }>(`${base}/comments/audience`),
      ]);
      c.setLive({ comments: found?.comments ?? [], audience: a?.audience ?? [] });
    } catch {
      // Keep what is shown.
    }
  };

  const succeeded = () => c.setLive({ failure: null });
  const failed = (failure: ActionFailure) => c.setLive({ failure });

  const page: DetailPage = {
    ...c.controls,
    rename(typed) {
      const { detail } = c.get();
      if (!detail) return;
      const title = renameTitle(typed, detail.recording.title);
      if (title === null) return;
      deps.api
        .patch(base, { title })
        .then(() => {
          changeDetail((d) => ({ ...d, recording: { ...d.recording, title } }));
          succeeded();
        })
        .catch((error: unknown) =>
          failed({ where: 'header', text: `Couldn't rename it to “${title}”: ${serviceFailureText(error)}.`, retry: () => page.rename(title) }),
        );
    },
    toggleItem(item) {
      const isCompleted = !item.isCompleted;
      deps.api
        .patch(`${base}/action-items/${encodeURIComponent(item.id)}`, { isCompleted })
        .then(() => {
          changeDetail((d) => ({
            ...d,
            actionItems: (d.actionItems ?? []).map((x) => (x.id === item.id ? { ...x, isCompleted } : x)),
          }));
          succeeded();
        })
        .catch((error: unknown) =>
          failed({
            where: 'items',
            text: `Couldn't mark “${item.text}” ${isCompleted ? 'done' : 'not done'}: ${serviceFailureText(error)}.`,
            retry: () => page.toggleItem(item),
          }),
        );
    },
    deleteComment(comment) {
      if (!deps.confirm(DELETE_COMMENT_QUESTION)) return;
      deps.api
        .delete(`${base}/comments/${encodeURIComponent(comment.id)}`)
        .then(succeeded, (error: unknown) =>
          failed({ where: 'thread', text: `Couldn't delete the comment: ${serviceFailureText(error)}.` }),
        )
        .finally(() => void readComments());
    },
    async post(body, mentions) {
      await deps.api.post(`${base}/comments`, { body, mentions });
      succeeded();
      void readComments();
    },
    copyLink() {
      void deps.copyLink(recordingId).then((ok) => {
        if (!c.live()) return;
        if (!ok) return failed({ where: 'header', text: "Couldn't copy the share link. Try again in a moment." });
        succeeded();
        c.set({ linkCopied: true });
        c.after('check', LINK_CHECK_MS, () => c.set({ linkCopied: false }));
      });
    },
  };
  return page;
}
