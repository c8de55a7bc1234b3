// Small pieces every page of the main window uses.
import type { ReactNode } from 'react';

export function Icon({ name, size = 20, className = '' }: { name: string; size?: number; className?: string }) {
  return (
    <span className={`material-symbols-outlined shrink-0 ${className}`} style={{ fontSize: size }} aria-hidden="true">
      {name}
    </span>
  );
}

/** One full turn per second. */
export function Spinner({ size = 32 }: { size?: number }) {
  return (
    <span role="status" aria-label="Loading" className="inline-flex">
      <Icon name="progress_activity" size={size} className="animate-spin text-[#c4a8a6]" />
    </span>
  );
}

export function CenteredSpinner() {
  return (
    <div className="flex flex-1 items-center justify-center">
      <Spinner />
    </div>
  );
}

export function IconButton({
  icon,
  label,
  onClick,
  disabled,
}: {
  icon: string;
  label: string;
  onClick: () => void;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
      className="inline-flex size-8 items-center justify-center rounded-full text-text-secondary transition-colors hover:bg-bg-muted hover:text-text disabled:pointer-events-none disabled:opacity-40"
    >
      <Icon name={icon} size={20} />
    </button>
  );
}

/** The header of a page other than home: a back arrow and the title. */
export function PageHeader({
  title,
  onBack,
  backDisabled,
  children,
}: {
  title: string;
  onBack: () => void;
  /** The back arrow is dimmed and does nothing (a recording runs). */
  backDisabled?: boolean;
  children?: ReactNode;
}) {
  return (
    <header className="flex h-14 shrink-0 items-center gap-2 border-b border-border px-3">
      <IconButton icon="arrow_back" label="Back" onClick={onBack} disabled={backDisabled} />
      <h1 className="min-w-0 flex-1 truncate font-display text-base font-bold tracking-tight">{title}</h1>
      {children}
    </header>
  );
}

/** The part of a page that scrolls; the window itself never does. */
export function ScrollArea({ children, className = '' }: { children?: ReactNode; className?: string }) {
  return <div className={`min-h-0 flex-1 overflow-y-auto overscroll-contain ${className}`}>{children}</div>;
}
