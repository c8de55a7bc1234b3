// Settings of the interface's build, from config/service.env: the service API origin, the product website's
// origin and domain name, and the error-reporting DSN (empty: reporting off).
export const API_ORIGIN: string = import.meta.env.TW_API_ORIGIN;
export const WEBSITE_ORIGIN: string = import.meta.env.TW_WEBSITE_ORIGIN;
export const WEBSITE_DOMAIN: string = import.meta.env.TW_WEBSITE_DOMAIN;
export const REPORTING_DSN: string = import.meta.env.TW_REPORTING_DSN;
