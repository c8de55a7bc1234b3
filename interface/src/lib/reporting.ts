// Error reporting of every window's page. (Contract.)
import type { User } from '../client/types';

/** Starts the error-reporting client; the first thing a page does. */
export function startReporting(): void {}
/** Tells error reporting who is signed in (null: nobody). */
export function setReportingUser(_user: User | null): void {}
