export function DictateHudView() {
  return (
    <main data-view="dictate-hud" className="flex h-full items-center justify-center gap-2 text-text">
      <span className="material-symbols-outlined text-primary" aria-hidden="true">
        mic
      </span>
      <h1 className="font-display text-sm font-semibold">Dictation</h1>
    </main>
  );
}
