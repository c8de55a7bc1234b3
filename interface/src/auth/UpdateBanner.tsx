// The update banner of the home page, drawn from the updater's state (updater.ts): the update found, the
// download's progress, the install and the restart.
import { openWebsitePage } from '../client/website';
import { useController } from '../kit/useController';
import { openChannel } from '../lib/channel';
import { invoke } from '../lib/ipc';
import { bannerContent } from './updateState';
import { createUpdater, type UpdateButton } from './updater';

const BUTTON_LABELS: Record<UpdateButton, string> = {
  update: 'Update now',
  retry: 'Try again',
  manual: 'Download manually',
  later: 'Later',
};

export function UpdateBanner() {
  const [{ update: state, dismissed }, updater] = useController(() =>
    createUpdater({ invoke, openChannel, openDownloadPage: () => openWebsitePage('download') }),
  );

  const content = dismissed ? null : bannerContent(state);
  if (!content) return null;

  const act = updater.act;

  const tone = content.danger ? 'border-danger/30 bg-danger/10' : 'border-primary/25 bg-primary-soft';
  return (
    <section
      role="status"
      data-testid="update-banner"
      className={`flex gap-3 rounded-xl border p-3 ${tone}`}
    >
      <span
        aria-hidden="true"
        className={`material-symbols-outlined shrink-0 text-[22px]! ${content.danger ? 'text-danger' : 'text-primary'}`}
      >
        {content.icon}
      </span>
      <div className="min-w-0 flex-1">
        <p className="font-display text-sm font-bold text-text">{content.title}</p>
        <p className="mt-0.5 text-xs leading-snug text-text-secondary">{content.text}</p>
        {content.reason && (
          <p data-testid="update-failure" className="mt-1 text-xs leading-snug break-words text-danger">
            {content.reason}
          </p>
        )}
        {content.buttons.length > 0 && (
          <div className="mt-2.5 flex flex-wrap items-center gap-2">
            {content.buttons.map((button) => (
              <button
                key={button}
                type="button"
                onClick={() => act(button)}
                className={
                  button === 'update' || button === 'retry'
                    ? 'rounded-lg bg-primary px-3 py-1.5 text-xs font-semibold text-white hover:opacity-90'
                    : button === 'manual'
                      ? 'rounded-lg border border-border bg-bg px-3 py-1.5 text-xs font-semibold text-text hover:bg-bg-muted'
                      : 'rounded-lg px-2 py-1.5 text-xs font-medium text-text-muted hover:text-text'
                }
              >
                {BUTTON_LABELS[button]}
              </button>
            ))}
          </div>
        )}
      </div>
    </section>
  );
}
