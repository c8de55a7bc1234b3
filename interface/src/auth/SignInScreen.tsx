// The sign-in screen shown while no user is signed in. It only opens the website's sign-in pages in the
// system browser; the sign-in completes when the website's deep link arrives.
import { useState } from 'react';
import { openInBrowser, websiteUrl } from '../client/website';
import { canDraw } from '../kit/glyph';

type Page = 'signup' | 'login';

const APPLE = '\uF8FF';
const PROVIDERS: { icon: string; label: string }[] = [
  { icon: 'G', label: 'Sign in with Google' },
  { icon: APPLE, label: 'Sign in with Apple' },
  { icon: '@', label: 'Sign in with email' },
];

export function SignInScreen() {
  const [opening, setOpening] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [logoFailed, setLogoFailed] = useState(false);
  // The Apple icon is a private-use character that only some systems' fonts draw; elsewhere its place stays
  // empty rather than showing the box of a missing glyph.
  const [appleDrawn] = useState(() => canDraw(APPLE, 'bold 16px sans-serif'));

  const openPage = async (page: Page) => {
    setOpening(true);
    setError(null);
    const url = websiteUrl(`${page}?source=desktop`);
    console.log('Opening URL:', url);
    try {
      await openInBrowser(url);
    } catch (failure) {
      console.error('Failed to open browser:', failure);
      setError('Failed to open browser. Try copying the link manually.');
      try {
        window.open(`${url}&redirect=tallowick://auth`, '_blank');
      } catch {
        // Nothing else to try.
      }
    } finally {
      setOpening(false);
    }
  };

  const secondary =
    'flex w-full items-center justify-center gap-2.5 rounded-xl border border-border bg-bg-surface px-4 py-2.5 ' +
    'text-sm font-semibold text-text hover:bg-bg-muted disabled:cursor-default disabled:opacity-60';

  return (
    <div
      data-testid="sign-in"
      className="flex h-full flex-col items-center overflow-y-auto bg-bg px-8 py-10 text-text"
    >
      <div className="flex w-full max-w-[320px] flex-1 flex-col items-center justify-center">
        {!logoFailed && (
          <img
            src="/tallowick-logo.png"
            alt="Tallowick AI"
            className="size-16 rounded-2xl"
            onError={() => setLogoFailed(true)}
          />
        )}
        <h1 className="mt-4 font-display text-[26px] font-extrabold tracking-tight">Tallowick AI</h1>
        <p className="mt-6 text-sm text-text-secondary">New to Tallowick AI?</p>
        <button
          type="button"
          disabled={opening}
          onClick={() => void openPage('signup')}
          className="mt-2.5 w-full rounded-xl bg-primary px-4 py-3 text-sm font-semibold text-white hover:opacity-90 disabled:cursor-default disabled:opacity-60"
        >
          {opening ? 'Opening browser...' : 'Create a free account'}
        </button>
        <hr className="my-6 w-full border-0 border-t border-border" />
        <div className="flex w-full flex-col gap-2.5">
          {PROVIDERS.map(({ icon, label }) => (
            <button
              key={label}
              type="button"
              disabled={opening}
              onClick={() => void openPage('login')}
              className={secondary}
            >
              <span aria-hidden="true" className="w-4 text-center text-base font-bold leading-none">
                {icon === APPLE && !appleDrawn ? '' : icon}
              </span>
              {label}
            </button>
          ))}
        </div>
        {error && (
          <p role="alert" className="mt-4 text-center text-sm text-danger">
            {error}
          </p>
        )}
        {opening && (
          <p className="mt-4 text-center text-sm text-text-muted">Complete sign in in your browser, then return here.</p>
        )}
      </div>
      <p className="mt-6 text-xs text-text-muted">Terms of Use · Privacy Policy</p>
    </div>
  );
}
