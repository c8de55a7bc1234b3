// The recording chooser: voice, system audio or the screen.
import type { PageId } from '../kit/pages';
import { forDesktop } from '../kit/desktop';
import { Chooser, type Choice } from '../kit/Chooser';

const choices = (): Choice[] => [
  {
    icon: 'mic',
    title: 'Voice Recording',
    line: 'Record from your microphone with live waveform',
    badge: 'DEFAULT',
    page: 'record-audio-direct',
    highlight: 'card',
  },
  {
    icon: 'speaker',
    title: 'System Audio',
    line: forDesktop(
      'Capture Zoom, Teams, browsers — anything playing on your Mac',
      'Capture Zoom, Teams, browsers — anything playing on this computer',
    ),
    badge: 'LOCAL',
    page: 'record-system-audio',
  },
  { icon: 'videocam', title: 'Video Recording', line: 'Record your screen with audio', page: 'record-screen' },
];

export function RecordChooser({ navigate, onBack }: { navigate: (page: PageId) => void; onBack: () => void }) {
  return (
    <Chooser
      pageId="record-audio"
      title="Record"
      question="What would you like to record?"
      choices={choices()}
      navigate={navigate}
      onBack={onBack}
    />
  );
}
