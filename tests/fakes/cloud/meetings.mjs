// What the meeting roads of the interface need of the stand-in beyond its plain answers: "capture/preview"
// tiers chosen by the link's host, and the log of a meeting's road. (Recordings that turn "ready" on a schedule
// are uploads.mjs's.)
//
// Options (of startCloud, kept by the state):
//   previewTiers   { host: tier }: the tier of "capture/preview" for a link whose host is that host or a
//                  subdomain of it (parsed, not searched for in the text); the option `previewTier`, when
//                  set, still answers every link

// The routes of a detected meeting's road, in the order a road calls them.
export const MEETING_ROAD = ['GET zoom/live', 'GET bot/teams-live', 'GET bot/upcoming', 'GET capture/preview', 'POST bot/join'];

function hostOf(link) {
  try {
    return new URL(link).hostname.replace(/\.$/, '');
  } catch {
    return null;
  }
}

function tierFor(tiers, link) {
  const host = hostOf(link);
  if (!host) return undefined;
  const match = Object.keys(tiers).find((h) => host === h || host.endsWith(`.${h}`));
  return match === undefined ? undefined : tiers[match];
}

// Adds the behaviour above to a state (an ApiState made from `options`); answers the state.
export function withMeetingRoads(state, options = {}) {
  const { previewTiers } = options;
  const call = state.call.bind(state);
  state.previewTiers = previewTiers ?? null;
  state.call = (method, route, args) => {
    if (method === 'GET' && route.template === 'capture/preview' && state.previewTier === null && state.previewTiers) {
      const tier = tierFor(state.previewTiers, args.query.get('url'));
      if (tier !== undefined) {
        call(method, route, args); // the same checks of the token and the query
        return { body: { tier } };
      }
    }
    return call(method, route, args);
  };
  return state;
}

// The logged requests of the meeting roads, as "METHOD route" texts in order (bot/join with its link).
export function meetingRoad(cloud) {
  return cloud.requests
    .filter((r) => r.method !== 'OPTIONS' && MEETING_ROAD.includes(`${r.method} ${r.route}`))
    .map((r) => (r.route === 'bot/join' ? `POST bot/join ${r.body?.meetingUrl}` : `${r.method} ${r.route}`));
}
