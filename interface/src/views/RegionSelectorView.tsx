export function RegionSelectorView() {
  return (
    <main data-view="region-selector" className="flex h-full items-center justify-center text-text">
      <h1 className="font-display text-base font-semibold">Select region</h1>
    </main>
  );
}
