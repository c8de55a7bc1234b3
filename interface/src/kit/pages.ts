// The pages of the main window: their ids, their header titles, and the id a link may name.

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
