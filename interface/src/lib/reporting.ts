// Error reporting of every window's page, through the error-reporting SDK. Without a DSN in the build the
// SDK is never started (and the bundler leaves it out): nothing is collected and nothing is sent.
import { addBreadcrumb, captureException, captureMessage, init, setUser } from '@sentry/react';

/** Who reports are told of: the signed-in user's id and email. */
interface ReportingUser {
  id: string;
  email?: string;
}

const DSN: string = import.meta.env.TW_REPORTING_DSN;

/** Texts of failures that are expected on this platform or not worth a report. */
const IGNORED_TEXTS = [
  'ResizeObserver',
  'Network request failed',
  'Speech recognition permission',
  'Speech Recognition permission',
  'A native speech session is already running',
  'On-device speech recognition is not supported',
  'Live mode is only supported on macOS',
  'plugin:window|start_dragging not allowed by ACL',
  'not allowed by ACL',
];

export interface ReportedEvent {
  message?: string;
  exception?: { values?: { value?: string }[] };
}

/** True when the event's message, or without one its first exception's value, names an ignored failure. */
export function isIgnoredEvent(event: ReportedEvent): boolean {
  const text = event.message || event.exception?.values?.[0]?.value || '';
  return IGNORED_TEXTS.some((ignored) => text.includes(ignored));
}

let started = false;

/** Starts the error-reporting client; the first thing a page does. Uncaught errors and rejections are reported. */
export function startReporting(): void {
  if (!DSN || started) return;
  started = true;
  init({
    dsn: DSN,
    tracesSampleRate: 0.5,
    environment: 'production',
    release: 'tallowick-desktop@1.0.0',
    beforeSend: (event) => (isIgnoredEvent(event) ? null : event),
  });
}

/** Tells error reporting who is signed in (null: nobody). */
export function setReportingUser(user: ReportingUser | null): void {
  if (!DSN) return;
  setUser(user ? { id: user.id, email: user.email } : null);
}

export type ReportLevel = 'info' | 'warning' | 'error';

/** Reports a failure, with tags such as the feature and the phase it happened in. */
export function reportException(error: unknown, tags?: Record<string, string>): void {
  if (!DSN) return;
  captureException(error, tags ? { tags } : undefined);
}

/** Reports a message with extra values. */
export function reportMessage(message: string, level: ReportLevel, extra?: Record<string, unknown>): void {
  if (!DSN) return;
  captureMessage(message, { level, extra });
}

/** Leaves a breadcrumb that the next report carries. */
export function addReportBreadcrumb(crumb: {
  category: string;
  message: string;
  level: ReportLevel;
  data?: Record<string, unknown>;
}): void {
  if (!DSN) return;
  addBreadcrumb(crumb);
}
