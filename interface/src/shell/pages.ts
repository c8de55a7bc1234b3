// Which of the main view's gates decides what it shows.
import type { User } from '../client/types';

export interface GateInput {
  loading: boolean;
  user: User | null;
  setupPending: boolean;
  onboardingOpen: boolean;
  page: string;
  chosenRecording: string | null;
}

export type Gate = 'loading' | 'sign-in' | 'setup' | 'onboarding' | 'home-instead' | 'page';

/** What the main view shows: the first row that applies wins. */
export function chooseGate(s: GateInput): Gate {
  if (s.loading) return 'loading';
  if (!s.user) return 'sign-in';
  if (s.setupPending) return 'setup';
  if (s.onboardingOpen) return 'onboarding';
  if (s.page === 'recording-detail' && s.chosenRecording === null) return 'home-instead';
  return 'page';
}
