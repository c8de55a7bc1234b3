// The recording pages of the main view, by page id; null for a page of another area. Each is loaded when it is
// first shown.
import type { ReactElement } from 'react';
import { lazyNamed } from '../kit/lazy';
import type { PageId } from '../kit/pages';

const RecordChooser = lazyNamed(() => import('./RecordChooser'), 'RecordChooser');
const RecorderPage = lazyNamed(() => import('./RecorderPage'), 'RecorderPage');
const UploadPage = lazyNamed(() => import('./UploadPage'), 'UploadPage');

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
