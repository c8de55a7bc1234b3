// The recording chooser: voice, system audio or the screen.
import type { PageId } from '../kit/pages';
import { Chooser, type Choice } from './Chooser';

const CHOICES: Choice[] = [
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
    line: 'Capture Zoom, Teams, browsers — anything playing on your Mac',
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
      choices={CHOICES}
      navigate={navigate}
      onBack={onBack}
    />
  );
}
