// Pages of the product website, opened in the system browser.
import { invoke } from '../lib/ipc';
import { WEBSITE_ORIGIN } from './settings';

/** The website origin, "/" and the path ("settings", "recordings/ID", "s/SLUG"). */
export function websiteUrl(path: string): string {
  return `${WEBSITE_ORIGIN}/${path.replace(/^\//, '')}`;
}

/** Opens a URL in the system browser through the shell plug-in; rejects with its failure. */
export async function openInBrowser(url: string): Promise<void> {
  await invoke('plugin:shell|open', { path: url });
}

/** Opens a website page through the shell plug-in; rejects with its failure. */
export async function openWebsitePage(path: string): Promise<void> {
  await openInBrowser(websiteUrl(path));
}
