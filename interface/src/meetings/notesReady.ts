// "Your notes are ready": polls the latest recordings and tells of each one newly seen ready. The first poll
// that succeeds only looks, so recordings that were ready before sign-in notify nothing.
export const NOTES_READY_POLL_MS = 15_000;

export interface NotesReadyDeps {
  api: { get<T = unknown>(path: string): Promise<T> };
  notify(title: string, body: string): unknown;
}

interface ListAnswer {
  recordings?: { id?: unknown; status?: unknown; title?: unknown }[] | null;
}

/** Starts polling at once and every 15 s; answers the function that stops it. */
export function startNotesReadyPoll(deps: NotesReadyDeps): () => void {
  const ready = new Set<string>();
  let looked = false;
  let stopped = false;

  const poll = async () => {
    let answer: ListAnswer;
    try {
      answer = await deps.api.get<ListAnswer>('recordings?limit=5');
    } catch {
      return;
    }
    if (stopped) return;
    for (const r of Array.isArray(answer?.recordings) ? answer.recordings : []) {
      if (r?.status !== 'ready' || typeof r.id !== 'string' || ready.has(r.id)) continue;
      ready.add(r.id);
      if (looked) void deps.notify('Your notes are ready', typeof r.title === 'string' ? r.title : '');
    }
    looked = true;
  };

  void poll();
  const timer = setInterval(() => void poll(), NOTES_READY_POLL_MS);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}
