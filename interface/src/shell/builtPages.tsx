// The pages of the recording detail, the notetaker, the assistant, the pairing relay, the screen and the screenshot,
// by page id.
// Each is loaded when it is first shown.
import type { ReactElement } from 'react';
import type { User } from '../client/types';
import { lazyNamed } from '../kit/lazy';
import type { PageId } from '../kit/pages';

const AssistantPage = lazyNamed(() => import('../assistant/AssistantPage'), 'AssistantPage');
const RecordingDetailPage = lazyNamed(() => import('../detail/RecordingDetailPage'), 'RecordingDetailPage');
const SendNotetakerPage = lazyNamed(() => import('../notetaker/SendNotetakerPage'), 'SendNotetakerPage');
const CorvanePage = lazyNamed(() => import('../pairing/CorvanePage'), 'CorvanePage');
const ScreenChooser = lazyNamed(() => import('../screen/ScreenChooser'), 'ScreenChooser');
const ScreenRecorderPage = lazyNamed(() => import('../screen/ScreenRecorderPage'), 'ScreenRecorderPage');
const ScreenshotPage = lazyNamed(() => import('../screen/ScreenshotPage'), 'ScreenshotPage');

export interface PageInput {
  onBack: () => void;
  navigate: (page: PageId) => void;
  user: User;
  recordingId: string | null;
}

/** The page for this id, or null when it is not one of these. */
export function builtPage(id: PageId, { onBack, navigate, user, recordingId }: PageInput): ReactElement | null {
  switch (id) {
    case 'recording-detail':
      return recordingId === null ? null : <RecordingDetailPage key={recordingId} recordingId={recordingId} onBack={onBack} />;
    case 'send-notetaker':
      return <SendNotetakerPage key={id} user={user} onBack={onBack} />;
    case 'assistant':
      return <AssistantPage key={id} onBack={onBack} />;
    case 'corvane':
      return <CorvanePage key={id} onBack={onBack} />;
    case 'record-screen':
      return <ScreenChooser key={id} navigate={navigate} onBack={onBack} />;
    case 'record-screen-direct':
      return <ScreenRecorderPage key={id} onBack={onBack} />;
    case 'screenshot':
      return <ScreenshotPage key={id} onBack={onBack} />;
    default:
      return null;
  }
}
