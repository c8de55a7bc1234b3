// A page that is reachable but not built yet: its header and back action, nothing more.
import { PageHeader, ScrollArea } from '../kit/ui';

export function PlaceholderPage({ page, title, onBack }: { page: string; title: string; onBack: () => void }) {
  return (
    <section data-page={page} className="flex min-h-0 flex-1 flex-col">
      <PageHeader title={title} onBack={onBack} />
      <ScrollArea />
    </section>
  );
}
