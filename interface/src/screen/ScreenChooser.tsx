// The screen chooser: a screen recording or a screenshot.
import { Chooser, type Choice } from '../kit/Chooser';
import type { PageId } from '../kit/pages';

const CHOICES: Choice[] = [
  { icon: 'screen_record', title: 'Record Screen', line: 'Record your full screen with audio', page: 'record-screen-direct' },
  { icon: 'screenshot_region', title: 'Screenshot', line: 'Capture screen or region', page: 'screenshot', highlight: 'icon' },
];

export function ScreenChooser({ navigate, onBack }: { navigate: (page: PageId) => void; onBack: () => void }) {
  return (
    <Chooser
      pageId="record-screen"
      title="Screen"
      question="What would you like to do?"
      choices={CHOICES}
      navigate={navigate}
      onBack={onBack}
    />
  );
}
