/// <reference types="vite/client" />

// The service settings of config/service.env, fixed when the interface is built.
interface ImportMetaEnv {
  readonly TW_API_ORIGIN: string;
  readonly TW_WEBSITE_ORIGIN: string;
  readonly TW_WEBSITE_DOMAIN: string;
  readonly TW_REPORTING_DSN: string;
  readonly TW_MEETING_HOSTS_ZOOM: string;
  readonly TW_MEETING_HOSTS_TEAMS: string;
  readonly TW_MEETING_HOSTS_GOOGLE_MEET: string;
}
