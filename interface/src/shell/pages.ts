// The pages of the main window, and which of the view's gates decides what it shows.
import type { User } from '../client/types';

export type PageId =
  | 'home'
  | 'upload'
  | 'send-notetaker'
  | 'record-audio'
  | 'record-audio-direct'
  | 'record-system-audio'
  | 'record-screen'
  | 'record-screen-direct'
  | 'screenshot'
  | 'recording-detail'
  | 'corvane'
  | 'assistant';

/** The header title of every page but home. */
export const PAGE_TITLES: Record<Exclude<PageId, 'home'>, string> = {
  upload: 'Upload',
  'send-notetaker': 'Send Notetaker',
  'record-audio': 'Record',
  'record-audio-direct': 'Record Audio',
  'record-system-audio': 'Record System Audio',
  'record-screen': 'Screen',
  'record-screen-direct': 'Record Screen',
  screenshot: 'Screenshot',
  'recording-detail': 'Recording',
  corvane: 'Corvane',
  assistant: 'AI Assistant',
};

/** A page id as the page table knows it; any other id is the home page. */
export function knownPage(page: string): PageId {
  return Object.hasOwn(PAGE_TITLES, page) ? (page as PageId) : 'home';
}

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
