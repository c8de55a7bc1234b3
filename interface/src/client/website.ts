// Pages of the product website, opened in the system browser. (Contract.)
import { WEBSITE_ORIGIN } from './settings';

/** The website origin, "/" and the path ("settings", "recordings/ID", "s/SLUG"). */
export function websiteUrl(path: string): string {
  return `${WEBSITE_ORIGIN}/${path.replace(/^\//, '')}`;
}

/** Opens a website page through the shell plug-in; rejects with its failure. */
export async function openWebsitePage(_path: string): Promise<void> {
  throw new Error('not built yet');
}
