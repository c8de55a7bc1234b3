// The pages of the recording detail, the notetaker, the assistant, the pairing relay, the screen and the screenshot,
// by page id.
import type { ReactElement } from 'react';
import type { User } from '../client/types';
import { AssistantPage } from '../assistant/AssistantPage';
import { RecordingDetailPage } from '../detail/RecordingDetailPage';
import { SendNotetakerPage } from '../notetaker/SendNotetakerPage';
import { CorvanePage } from '../pairing/CorvanePage';
import { ScreenChooser } from '../screen/ScreenChooser';
import { ScreenRecorderPage } from '../screen/ScreenRecorderPage';
import { ScreenshotPage } from '../screen/ScreenshotPage';
import type { PageId } from '../kit/pages';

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
