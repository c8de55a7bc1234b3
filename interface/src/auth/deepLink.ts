// Sign-in deep links: "tallowick://auth?token=...", as the website hands the sign-in token back.

/** The first URL of a deep-link payload: a list gives its first entry, anything else is the URL itself. */
export function firstUrl(payload: unknown): unknown {
  return Array.isArray(payload) ? payload[0] : payload;
}

/**
 * The sign-in token of a deep link, or null when the link is not one: the scheme must be "tallowick" and
 * the host "auth" exactly, with no path, user or port; the token must be present, non-empty and not "check".
 */
export function signInToken(url: unknown): string | null {
  if (typeof url !== 'string') return null;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol !== 'tallowick:' || parsed.host !== 'auth') return null;
  if (parsed.username || parsed.password || (parsed.pathname !== '' && parsed.pathname !== '/')) return null;
  const token = parsed.searchParams.get('token');
  if (!token || token === 'check') return null;
  return token;
}
