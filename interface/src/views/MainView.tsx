export function MainView() {
  return (
    <main data-view="main" className="flex h-full flex-col bg-bg text-text">
      <header className="flex items-center gap-2 border-b border-border px-4 py-3">
        <img
          src="/tallowick-logo.png"
          alt=""
          className="size-6"
          onError={(event) => {
            event.currentTarget.hidden = true;
          }}
        />
        <h1 className="font-display text-lg font-bold">Tallowick AI</h1>
      </header>
    </main>
  );
}
