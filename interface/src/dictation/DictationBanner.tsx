// The dictation banner of the home page: a status dot, what dictation is doing, and the engine picker.
import { Icon } from '../kit/ui';
import { bannerContent, engineChoices, type BannerContent } from './banner';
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
          className={`size-2.5 rounded-full ${b.pulse ? 'animate-[dictation-dot_1.4s_ease-in-out_infinite]' : ''}`}
          style={{ background: b.dot, boxShadow: b.pulse ? `0 0 0 4px color-mix(in srgb, ${b.dot} 20%, transparent)` : undefined }}
        />
      </span>
      <span className="min-w-0 flex-1 text-left">
        <span data-dictation="title" className="block truncate text-sm font-semibold text-text">
          {b.title}
        </span>
        <span
          data-dictation="subtitle"
          className={`block text-xs text-text-secondary ${b.wrap ? 'leading-snug break-words' : 'truncate'}`}
        >
          {b.subtitle}
        </span>
      </span>
      {b.setup && <Icon name="chevron_right" size={20} className="text-warning" />}
    </>
  );
  // The last dictation's error, until the user acts on dictation again or has read it.
  const dismiss = status.state === 'error' && !b.setup && !b.busy && b.title === 'Dictation error' && (
    <button
      type="button"
      aria-label="Dismiss the dictation error"
      title="Dismiss"
      onClick={controller.dismissError}
      className="inline-flex size-7 shrink-0 items-center justify-center self-start rounded-full text-text-muted hover:bg-bg-muted hover:text-text"
    >
      <Icon name="close" size={16} />
    </button>
  );

  return (
    <section
      data-dictation="banner"
      data-state={status.state}
      data-model={status.modelDownload ? 'downloading' : status.model}
      className={`rounded-2xl border bg-bg-surface p-3 ${b.setup ? 'border-[rgba(245,158,11,0.3)]' : 'border-border'}`}
    >
      {b.setup ? (
        <button type="button" onClick={openOnboarding} className="flex w-full items-center gap-2.5">
          {strip}
        </button>
      ) : (
        <div className="flex items-center gap-2.5">
          {strip}
          {dismiss}
        </div>
      )}
      {b.model && <ModelAction model={b.model} onDownload={() => void controller.downloadModel()} />}
      {/* Hidden rather than left out while a session runs, so that the session's end only shows it again. */}
      <div className="mt-3" hidden={b.busy}>
        <div className="mb-1.5 flex items-center gap-1.5 text-xs font-semibold text-text-secondary">
          <span aria-hidden="true">🎙</span>
          Dictation engine
        </div>
        <div role="radiogroup" aria-label="Dictation engine" className="grid grid-cols-3 gap-1.5">
          {engineChoices(status).map((e) => {
            const chosen = status.mode === e.mode;
            return (
              <button
                key={e.mode}
                type="button"
                role="radio"
                aria-checked={chosen}
                disabled={!e.available}
                onClick={() => controller.chooseMode(e.mode)}
                className={`flex min-w-0 flex-col items-start rounded-xl px-2.5 py-2 text-left transition-colors ${
                  chosen
                    ? 'bg-primary text-white'
                    : e.available
                      ? 'border border-border bg-bg text-text hover:bg-bg-muted'
                      : 'cursor-not-allowed border border-dashed border-border bg-bg text-text-muted'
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
    </section>
  );
}

/** The speech model's download: the button that starts it (or starts it again), or its bar. */
export function ModelAction({ model, onDownload }: { model: NonNullable<BannerContent['model']>; onDownload: () => void }) {
  if (model.action === 'progress') {
    return (
      <div className="mt-2.5 pl-[30px]">
        <div
          data-dictation="model-progress"
          className="h-1.5 overflow-hidden rounded-full bg-bg-muted"
          role="progressbar"
          aria-label="Speech model download"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={model.percent ?? undefined}
        >
          <div
            className={`h-full rounded-full bg-primary transition-[width] duration-200 ${model.percent === null ? 'w-1/3 animate-pulse' : ''}`}
            style={model.percent === null ? undefined : { width: `${model.percent}%` }}
          />
        </div>
      </div>
    );
  }
  return (
    <div className="mt-2.5 flex items-center gap-3 pl-[30px]">
      <p data-dictation="model-where" className="min-w-0 flex-1 text-[11px] leading-snug text-text-muted">
        {model.where}
      </p>
      <button
        type="button"
        onClick={onDownload}
        className="inline-flex h-8 shrink-0 items-center gap-1.5 rounded-lg bg-primary px-3 text-xs font-semibold text-white transition hover:brightness-110"
      >
        <Icon name={model.action === 'retry' ? 'refresh' : 'download'} size={16} />
        {model.action === 'retry' ? 'Retry download' : 'Download speech model'}
      </button>
    </div>
  );
}
