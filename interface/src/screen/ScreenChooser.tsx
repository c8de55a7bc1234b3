// The screen chooser: a screen recording or a screenshot.
import type { PageId } from '../shell/pages';
import { Icon, PageHeader, ScrollArea } from '../shell/ui';

const CHOICES: { icon: string; title: string; line: string; page: PageId; highlighted?: boolean }[] = [
  { icon: 'screen_record', title: 'Record Screen', line: 'Record your full screen with audio', page: 'record-screen-direct' },
  { icon: 'screenshot_region', title: 'Screenshot', line: 'Capture screen or region', page: 'screenshot', highlighted: true },
];

export function ScreenChooser({ navigate, onBack }: { navigate: (page: PageId) => void; onBack: () => void }) {
  return (
    <section data-page="record-screen" className="flex min-h-0 flex-1 flex-col">
      <PageHeader title="Screen" onBack={onBack} />
      <ScrollArea>
        <div className="mx-auto flex w-full max-w-md flex-col gap-3 px-4 py-6">
          <p className="font-display text-lg font-bold tracking-tight">What would you like to do?</p>
          {CHOICES.map((c) => (
            <button
              key={c.page}
              type="button"
              onClick={() => navigate(c.page)}
              className="flex items-center gap-3.5 rounded-2xl border border-border bg-bg-surface p-4 text-left transition-colors hover:bg-bg-muted"
            >
              <span
                className={`flex size-11 shrink-0 items-center justify-center rounded-xl ${
                  c.highlighted ? 'bg-primary text-white' : 'bg-bg-muted text-primary'
                }`}
              >
                <Icon name={c.icon} size={24} />
              </span>
              <span className="min-w-0 flex-1">
                <span className="block text-sm font-semibold text-text">{c.title}</span>
                <span className="mt-0.5 block text-xs text-text-muted">{c.line}</span>
              </span>
              <Icon name="chevron_right" size={20} className="text-text-muted" />
            </button>
          ))}
        </div>
      </ScrollArea>
    </section>
  );
}
