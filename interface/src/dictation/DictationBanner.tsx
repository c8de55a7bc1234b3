// The dictation banner of the home page: a status dot, what dictation is doing, and the engine picker.
import { Icon } from '../shell/ui';
import { bannerContent, ENGINES } from './banner';
import { hotkeyLabel } from './text';
import { useDictationStatus } from './useDictation';

export function DictationBanner() {
  const dictation = useDictationStatus();
  if (!dictation) return null;
  const { status, controller, openOnboarding } = dictation;
  const b = bannerContent(status, hotkeyLabel());

  const strip = (
    <>
      <span className="relative flex size-5 shrink-0 items-center justify-center">
        <span
          data-dictation="dot"
          className={`size-2.5 rounded-full ${b.busy ? 'animate-[dictation-dot_1.4s_ease-in-out_infinite]' : ''}`}
          style={{ background: b.dot, boxShadow: b.busy ? `0 0 0 4px color-mix(in srgb, ${b.dot} 20%, transparent)` : undefined }}
        />
      </span>
      <span className="min-w-0 flex-1 text-left">
        <span data-dictation="title" className="block truncate text-sm font-semibold text-text">
          {b.title}
        </span>
        <span data-dictation="subtitle" className="block truncate text-xs text-text-secondary">
          {b.subtitle}
        </span>
      </span>
      {b.setup && <Icon name="chevron_right" size={20} className="text-warning" />}
    </>
  );

  return (
    <section
      data-dictation="banner"
      data-state={status.state}
      className={`rounded-2xl border bg-bg-surface p-3 ${b.setup ? 'border-[rgba(245,158,11,0.3)]' : 'border-border'}`}
    >
      {b.setup ? (
        <button type="button" onClick={openOnboarding} className="flex w-full items-center gap-2.5">
          {strip}
        </button>
      ) : (
        <div className="flex items-center gap-2.5">{strip}</div>
      )}
      {!b.busy && (
        <div className="mt-3">
          <div className="mb-1.5 flex items-center gap-1.5 text-xs font-semibold text-text-secondary">
            <span aria-hidden="true">🎙</span>
            Dictation engine
          </div>
          <div role="radiogroup" aria-label="Dictation engine" className="grid grid-cols-3 gap-1.5">
            {ENGINES.map((e) => {
              const chosen = status.mode === e.mode;
              return (
                <button
                  key={e.mode}
                  type="button"
                  role="radio"
                  aria-checked={chosen}
                  onClick={() => controller.chooseMode(e.mode)}
                  className={`flex min-w-0 flex-col items-start rounded-xl px-2.5 py-2 text-left transition-colors ${
                    chosen ? 'bg-primary text-white' : 'border border-border bg-bg text-text hover:bg-bg-muted'
                  }`}
                >
                  <span className="text-xs font-semibold">
                    {e.title}
                    {chosen && ' ✓'}
                  </span>
                  <span className={`mt-0.5 text-[11px] leading-snug ${chosen ? 'text-white/80' : 'text-text-muted'}`}>
                    {e.subtitle}
                  </span>
                </button>
              );
            })}
          </div>
        </div>
      )}
    </section>
  );
}
