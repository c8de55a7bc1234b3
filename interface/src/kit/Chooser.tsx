// A chooser page: a header, a question and one card per choice, each opening its page.
import { useId } from 'react';
import type { PageId } from './pages';
import { Icon, PageHeader, ScrollArea } from './ui';

export interface Choice {
  icon: string;
  title: string;
  line: string;
  page: PageId;
  badge?: string;
  /** "card" draws the whole card highlighted, "icon" only its icon. */
  highlight?: 'card' | 'icon';
}

export function Chooser({
  pageId,
  title,
  question,
  choices,
  navigate,
  onBack,
}: {
  pageId: PageId;
  title: string;
  question: string;
  choices: Choice[];
  navigate: (page: PageId) => void;
  onBack: () => void;
}) {
  const id = useId();
  return (
    <section data-page={pageId} className="flex min-h-0 flex-1 flex-col">
      <PageHeader title={title} onBack={onBack} />
      <ScrollArea>
        <div className="mx-auto flex w-full max-w-md flex-col gap-3 px-4 py-6">
          <p className="font-display text-lg font-bold tracking-tight">{question}</p>
          {choices.map((c) => (
            <button
              key={c.page}
              type="button"
              // Named by its title, described by its line: not the run-together text of the card.
              aria-label={c.title}
              aria-describedby={`${id}-${c.page}`}
              onClick={() => navigate(c.page)}
              className={`flex items-center gap-3.5 rounded-2xl border p-4 text-left transition-colors ${
                c.highlight === 'card'
                  ? 'border-primary/40 bg-primary-soft hover:border-primary'
                  : 'border-border bg-bg-surface hover:bg-bg-muted'
              }`}
            >
              <span
                className={`flex size-11 shrink-0 items-center justify-center rounded-xl ${
                  c.highlight ? 'bg-primary text-white' : 'bg-bg-muted text-primary'
                }`}
              >
                <Icon name={c.icon} size={24} />
              </span>
              <span className="min-w-0 flex-1">
                <span className="flex items-center gap-2">
                  <span className="text-sm font-semibold text-text">{c.title}</span>
                  {c.badge && (
                    <span
                      className={`rounded-full px-1.5 py-0.5 text-[10px] font-bold tracking-wider ${
                        c.highlight ? 'bg-primary text-white' : 'bg-bg-muted text-text-secondary'
                      }`}
                    >
                      {c.badge}
                    </span>
                  )}
                </span>
                <span id={`${id}-${c.page}`} className="mt-0.5 block text-xs text-text-muted">
                  {c.line}
                </span>
              </span>
              <Icon name="chevron_right" size={20} className="text-text-muted" />
            </button>
          ))}
        </div>
      </ScrollArea>
    </section>
  );
}
