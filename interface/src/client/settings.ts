// Settings of the interface's build: the service API origin, the product website's origin and domain name,
// and the error-reporting endpoint. (Contract; the values come from the build.)
export const API_ORIGIN = 'https://api.tallowick.example';
export const WEBSITE_ORIGIN = 'https://tallowick.example';
export const WEBSITE_DOMAIN = 'tallowick.example';
export const REPORTING_DSN = '';
