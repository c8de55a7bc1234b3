// The main window's view: the sign-in and set-up gates, then the pages.
import { useCallback, useEffect, useState } from 'react';
import { SignInScreen } from '../auth/SignInScreen';
import { useSession } from '../auth/session';
import { useNativeApi } from '../lib/native';
import { HomePage } from './home/HomePage';
import { chooseGate, knownPage, PAGE_TITLES, type PageId } from './pages';
import { PlaceholderPage } from './PlaceholderPage';
import { recordingPage } from '../recording/pages';
import { SetupFlow } from './SetupFlow';
import { isSetupComplete } from './storage';
import { CenteredSpinner } from './ui';
import { useScreenPermission } from './useScreenPermission';

export function MainView() {
  const native = useNativeApi();
  const { user, loading } = useSession();
  const [page, setPage] = useState<string>('home');
  const [homeGeneration, setHomeGeneration] = useState(0);
  const [chosenRecording, setChosenRecording] = useState<string | null>(null);
  const [setupPending, setSetupPending] = useState(() => !isSetupComplete());
  // The dictation onboarding's gate: its controller opens it when dictation needs the accessibility
  // permission or the speech model; until that controller is wired in, it stays closed.
  const [onboardingOpen] = useState(false);
  const screenPermission = useScreenPermission(native);

  const navigate = useCallback((id: PageId) => setPage(id), []);
  const back = useCallback(() => {
    setPage('home');
    setHomeGeneration((g) => g + 1);
  }, []);
  const viewRecording = useCallback((id: string) => {
    setChosenRecording(id);
    setPage('recording-detail');
  }, []);

  const gate = chooseGate({ loading, user, setupPending, onboardingOpen, page, chosenRecording });

  useEffect(() => {
    if (gate === 'home-instead') setPage('home');
  }, [gate]);
  // Signing out leaves the page at home.
  useEffect(() => {
    if (!loading && !user) setPage('home');
  }, [loading, user]);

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
      shown = <section data-gate="onboarding" className="flex-1" />;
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
            navigate={navigate}
            viewRecording={viewRecording}
            screenPermission={screenPermission}
          />
        ) : (
          (recordingPage(id, { navigate, back }) ?? <PlaceholderPage key={id} page={id} title={PAGE_TITLES[id]} onBack={back} />)
        );
    }
  }

  return (
    <main data-view="main" className="flex h-full flex-col overflow-hidden bg-bg text-text">
      {shown}
    </main>
  );
}
