// The home page's search: a short delay after the last keystroke, and only the newest answer counts.
import type { Recording } from '../client/types';

export const SEARCH_DELAY_MS = 300;

export function searchPath(text: string): string {
  return `recordings?search=${encodeURIComponent(text.trim())}&limit=10`;
}

export class Search {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private sequence = 0;
  private disposed = false;

  /**
   * `fetch` reads the answer of one search path; `onResults` gets the results, or null when the
   * normal list should show again.
   */
  constructor(
    private readonly fetch: (path: string) => Promise<{ recordings?: Recording[] | null } | null | undefined>,
    private readonly onResults: (results: Recording[] | null) => void,
  ) {}

  /** The field changed. */
  change(text: string): void {
    if (this.disposed) return;
    this.cancelPending();
    if (text.trim() === '') {
      // Every search still under way is out of date now.
      this.sequence++;
      this.onResults(null);
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.run(text);
    }, SEARCH_DELAY_MS);
  }

  /** Stops the pending search and drops every answer still to come. */
  dispose(): void {
    this.disposed = true;
    this.cancelPending();
    this.sequence++;
  }

  private cancelPending(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private async run(text: string): Promise<void> {
    const mine = ++this.sequence;
    let results: Recording[];
    try {
      const answer = await this.fetch(searchPath(text));
      results = answer?.recordings ?? [];
    } catch {
      results = [];
    }
    if (mine === this.sequence && !this.disposed) this.onResults(results);
  }
}
