// The recording chooser: voice, system audio or the screen.
import type { PageId } from '../shell/pages';
import { Icon, PageHeader, ScrollArea } from '../shell/ui';

const CHOICES: { icon: string; title: string; line: string; badge?: string; page: PageId; highlighted?: boolean }[] = [
  {
    icon: 'mic',
    title: 'Voice Recording',
    line: 'Record from your microphone with live waveform',
    badge: 'DEFAULT',
    page: 'record-audio-direct',
    highlighted: true,
  },
  {
    icon: 'speaker',
    title: 'System Audio',
    line: 'Capture Zoom, Teams, browsers — anything playing on your Mac',
    badge: 'LOCAL',
    page: 'record-system-audio',
  },
  { icon: 'videocam', title: 'Video Recording', line: 'Record your screen with audio', page: 'record-screen' },
];

export function RecordChooser({ navigate, onBack }: { navigate: (page: PageId) => void; onBack: () => void }) {
  return (
    <section data-page="record-audio" className="flex min-h-0 flex-1 flex-col">
      <PageHeader title="Record" onBack={onBack} />
      <ScrollArea>
        <div className="mx-auto flex w-full max-w-md flex-col gap-3 px-4 py-6">
          <p className="font-display text-lg font-bold tracking-tight">What would you like to record?</p>
          {CHOICES.map((c) => (
            <button
              key={c.page}
              type="button"
              onClick={() => navigate(c.page)}
              className={`flex items-center gap-3.5 rounded-2xl border p-4 text-left transition-colors ${
                c.highlighted
                  ? 'border-primary/40 bg-primary-soft hover:border-primary'
                  : 'border-border bg-bg-surface hover:bg-bg-muted'
              }`}
            >
              <span
                className={`flex size-11 shrink-0 items-center justify-center rounded-xl ${
                  c.highlighted ? 'bg-primary text-white' : 'bg-bg-muted text-primary'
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
                        c.highlighted ? 'bg-primary text-white' : 'bg-bg-muted text-text-secondary'
                      }`}
                    >
                      {c.badge}
                    </span>
                  )}
                </span>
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
