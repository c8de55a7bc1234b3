// Share links of a recording, copied to the clipboard.
import { api } from '../client/api';
import { websiteUrl } from '../client/website';

interface ShareAnswer {
  shareUrl?: string | null;
  slug?: string | null;
}

interface ShareLinks {
  links?: { slug?: string | null }[] | null;
}

/**
 * Creates the recording's share link and copies it; when that fails, copies the link the recording
 * already has. Resolves true once a link is on the clipboard, false when none could be copied. With
 * `slugOnly` the link is always made from the slug (the detail page ignores a `shareUrl`).
 */
export async function copyShareLink(
  recordingId: string,
  writeText: (text: string) => Promise<void>,
  { slugOnly = false }: { slugOnly?: boolean } = {},
): Promise<boolean> {
  try {
    const answer = await api.post<ShareAnswer>('share/create', { recordingId });
    const fromSlug = answer?.slug ? websiteUrl(`s/${answer.slug}`) : null;
    const link = slugOnly ? fromSlug : answer?.shareUrl || fromSlug;
    if (!link) throw new Error('no share link in the answer');
    await writeText(link);
    return true;
  } catch {
    // Fall back to the link that exists already.
  }
  try {
    const existing = await api.get<ShareLinks>(`share/recording/${encodeURIComponent(recordingId)}`);
    const slug = existing?.links?.[0]?.slug;
    if (!slug) return false;
    await writeText(websiteUrl(`s/${slug}`));
    return true;
  } catch {
    return false;
  }
}
