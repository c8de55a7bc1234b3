// The recording pages of the main view, by page id; null for a page of another area.
import type { ReactElement } from 'react';
import type { PageId } from '../kit/pages';
import { RecordChooser } from './RecordChooser';
import { RecorderPage } from './RecorderPage';
import { UploadPage } from './UploadPage';

export function recordingPage(
  id: PageId,
  { navigate, back }: { navigate: (page: PageId) => void; back: () => void },
): ReactElement | null {
  switch (id) {
    case 'record-audio':
      return <RecordChooser key={id} navigate={navigate} onBack={back} />;
    case 'record-audio-direct':
      return <RecorderPage key={id} mode="voice" onBack={back} />;
    case 'record-system-audio':
      return <RecorderPage key={id} mode="system" onBack={back} />;
    case 'upload':
      return <UploadPage key={id} onBack={back} onUploaded={back} />;
    default:
      return null;
  }
}
