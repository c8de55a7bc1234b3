// Settings of the interface's build, from config/service.env: the service API origin, the product website's
// origin and domain name, the error-reporting DSN (empty: reporting off) and the meeting services' web hosts
// (the same lists the native meeting detector is built with).
export const API_ORIGIN: string = import.meta.env.TW_API_ORIGIN;
export const WEBSITE_ORIGIN: string = import.meta.env.TW_WEBSITE_ORIGIN;
export const WEBSITE_DOMAIN: string = import.meta.env.TW_WEBSITE_DOMAIN;
export const REPORTING_DSN: string = import.meta.env.TW_REPORTING_DSN;

const hostList = (text: string): readonly string[] => Object.freeze(text.split(','));
export const MEETING_HOSTS = Object.freeze({
  zoom: hostList(import.meta.env.TW_MEETING_HOSTS_ZOOM),
  teams: hostList(import.meta.env.TW_MEETING_HOSTS_TEAMS),
  googleMeet: hostList(import.meta.env.TW_MEETING_HOSTS_GOOGLE_MEET),
});
