import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// The service settings, shared with the native build (its CMake cache variables of the same names).
const SERVICE_ENV = fileURLToPath(new URL('../config/service.env', import.meta.url));
const SERVICE_KEYS = [
  'TW_API_ORIGIN',
  'TW_WEBSITE_ORIGIN',
  'TW_WEBSITE_DOMAIN',
  'TW_REPORTING_DSN',
  'TW_MEETING_HOSTS_ZOOM',
  'TW_MEETING_HOSTS_TEAMS',
  'TW_MEETING_HOSTS_GOOGLE_MEET',
] as const;
const HOST_LIST_KEYS = ['TW_MEETING_HOSTS_ZOOM', 'TW_MEETING_HOSTS_TEAMS', 'TW_MEETING_HOSTS_GOOGLE_MEET'] as const;

function readServiceSettings(): Record<(typeof SERVICE_KEYS)[number], string> {
  const values = new Map<string, string>();
  for (const line of readFileSync(SERVICE_ENV, 'utf8').split(/\r?\n/)) {
    const match = /^([A-Z_][A-Z0-9_]*)=(.*)$/.exec(line);
    if (match) values.set(match[1], match[2].trim());
  }
  const settings = {} as Record<(typeof SERVICE_KEYS)[number], string>;
  for (const key of SERVICE_KEYS) {
    const value = values.get(key);
    if (value === undefined) throw new Error(`${SERVICE_ENV} has no line ${key}=`);
    settings[key] = value;
  }
  for (const key of ['TW_API_ORIGIN', 'TW_WEBSITE_ORIGIN'] as const) {
    if (!/^https?:\/\/[^/?#@ ]+$/.test(settings[key]))
      throw new Error(`${key} "${settings[key]}" is not an origin (scheme and host, no trailing "/")`);
  }
  for (const key of HOST_LIST_KEYS) {
    if (!/^[a-z0-9.-]+(,[a-z0-9.-]+)*$/.test(settings[key]))
      throw new Error(`${key} "${settings[key]}" is not a comma-separated list of lower-case host names`);
  }
  return settings;
}

const service = readServiceSettings();

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: Object.fromEntries(
    Object.entries(service).map(([key, value]) => [`import.meta.env.${key}`, JSON.stringify(value)]),
  ),
  // The native side's development URL points here.
  server: { port: 1420, strictPort: true },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
