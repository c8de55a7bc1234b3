// The main window's view: the sign-in and set-up gates, then the pages.
import { startTransition, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { useSession } from '../auth/session';
import { DictationContext, useDictation } from '../dictation/useDictation';
import { useNativeApi } from '../lib/native';
import { startMeetingAutomation } from '../meetings';
import { HomePage } from './home/HomePage';
import { knownPage, PAGE_TITLES, type PageId } from '../kit/pages';
import { chooseGate } from './pages';
import { PlaceholderPage } from './PlaceholderPage';
import { builtPage } from './builtPages';
import { recordingPage } from '../recording/pages';
import { isSetupComplete } from './storage';
import { lazyNamed } from '../kit/lazy';
import { CenteredSpinner, Icon, IconButton } from '../kit/ui';
import { useScreenPermission } from './useScreenPermission';

// What the home page does not show is loaded when it is first shown (the pages too: builtPages, recording/pages).
const SignInScreen = lazyNamed(() => import('../auth/SignInScreen'), 'SignInScreen');
const SetupFlow = lazyNamed(() => import('./SetupFlow'), 'SetupFlow');
const DictationOnboarding = lazyNamed(() => import('../dictation/DictationOnboarding'), 'DictationOnboarding');

export function MainView() {
  const native = useNativeApi();
  const { user, loading, signOut, notice, dismissNotice } = useSession();
  const [page, setPage] = useState<string>('home');
  const [homeGeneration, setHomeGeneration] = useState(0);
  const [chosenRecording, setChosenRecording] = useState<string | null>(null);
  const [setupPending, setSetupPending] = useState(() => !isSetupComplete());
  // The dictation controller lives as long as this view; it opens the onboarding when dictation needs set-up.
  const { dictation, onboardingOpen, closeOnboarding } = useDictation(native, user !== null);
  const screenPermission = useScreenPermission(native);

  // While a user is signed in: the meeting detector's wiring and the notes-ready poll, run anew for another
  // user (or when the account's auto-join setting changes).
  const userRef = useRef(user);
  userRef.current = user;
  const userKey = user ? `${user.id}\u0000${user.botAutoJoinEnabled === true}` : null;
  useEffect(() => startMeetingAutomation(userKey === null ? null : userRef.current), [userKey]);

  // A page that is still loading leaves the one shown until it can be drawn.
  const navigate = useCallback((id: PageId) => startTransition(() => setPage(id)), []);
  const back = useCallback(() => {
    setPage('home');
    setHomeGeneration((g) => g + 1);
  }, []);
  const viewRecording = useCallback((id: string) => {
    startTransition(() => {
      setChosenRecording(id);
      setPage('recording-detail');
    });
  }, []);

  const gate = chooseGate({ loading, user, setupPending, onboardingOpen, page, chosenRecording });

  useEffect(() => {
    if (gate === 'home-instead') setPage('home');
  }, [gate]);
  // Signing out leaves the page at home; another account (a sign-in link while signed in) starts there too,
  // with a home page built anew for it.
  const userId = user ? String(user.id) : null;
  const shownUser = useRef(userId);
  useEffect(() => {
    if (shownUser.current === userId) return;
    shownUser.current = userId;
    setPage('home');
    setHomeGeneration((g) => g + 1);
  }, [userId]);

  let shown;
  switch (gate) {
    case 'loading':
      shown = <CenteredSpinner />;
      break;
    case 'sign-in':
      shown = <SignInScreen />;
      break;
    case 'setup':
      shown = <SetupFlow onDone={() => setSetupPending(false)} />;
      break;
    case 'onboarding':
      shown = <DictationOnboarding onDone={closeOnboarding} />;
      break;
    case 'home-instead':
      shown = null;
      break;
    case 'page': {
      const id = knownPage(page);
      shown =
        id === 'home' ? (
          <HomePage
            key={homeGeneration}
            user={user!}
            signOut={signOut}
            navigate={navigate}
            viewRecording={viewRecording}
            screenPermission={screenPermission}
          />
        ) : (
          (builtPage(id, { onBack: back, navigate, user: user!, recordingId: chosenRecording }) ??
            recordingPage(id, { navigate, back }) ?? (
              <PlaceholderPage key={id} page={id} title={PAGE_TITLES[id]} onBack={back} />
            ))
        );
    }
  }

  return (
    <main data-view="main" className="flex h-full flex-col overflow-hidden bg-bg text-text">
      {notice && <Notice text={notice} onDismiss={dismissNotice} />}
      <DictationContext.Provider value={dictation}>
        <Suspense fallback={<CenteredSpinner />}>{shown}</Suspense>
      </DictationContext.Provider>
    </main>
  );
}

/** A short notice over every page, until it is dismissed. */
function Notice({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  return (
    <div
      role="status"
      data-notice="session"
      className="flex shrink-0 items-center gap-2.5 border-b border-border bg-primary-soft px-4 py-2 text-sm text-text"
    >
      <Icon name="account_circle" size={18} className="text-primary" />
      <span className="min-w-0 flex-1">{text}</span>
      <IconButton icon="close" label="Dismiss" onClick={onDismiss} />
    </div>
  );
}
