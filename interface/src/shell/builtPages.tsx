// The pages of the recording detail, the notetaker, the assistant and the pairing relay, by page id.
import type { ReactElement } from 'react';
import type { User } from '../client/types';
import { AssistantPage } from '../assistant/AssistantPage';
import { RecordingDetailPage } from '../detail/RecordingDetailPage';
import { SendNotetakerPage } from '../notetaker/SendNotetakerPage';
import { CorvanePage } from '../pairing/CorvanePage';
import type { PageId } from './pages';

export interface PageInput {
  onBack: () => void;
  user: User;
  recordingId: string | null;
}

/** The page for this id, or null when it is not one of these. */
export function builtPage(id: PageId, { onBack, user, recordingId }: PageInput): ReactElement | null {
  switch (id) {
    case 'recording-detail':
      return recordingId === null ? null : <RecordingDetailPage key={recordingId} recordingId={recordingId} onBack={onBack} />;
    case 'send-notetaker':
      return <SendNotetakerPage key={id} user={user} onBack={onBack} />;
    case 'assistant':
      return <AssistantPage key={id} onBack={onBack} />;
    case 'corvane':
      return <CorvanePage key={id} onBack={onBack} />;
    default:
      return null;
  }
}
