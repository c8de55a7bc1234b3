// The one client of the cloud service's API: JSON over HTTPS from the page, with the sign-in token as the
// Bearer token. No retries, no time limit, no caching; a refusal is an `ApiError` like any other failure.
import { API_ORIGIN } from './settings';

/** A call that reached the service and got a status outside 200 to 299. */
export class ApiError extends Error {
  constructor(
    readonly status: number,
    message: string,
    readonly data: unknown,
  ) {
    super(message);
    this.name = 'ApiError';
  }
}

let token: string | null = null;

/** The token slot: the current sign-in token, or null. */
export function setToken(value: string | null): void {
  token = value;
}
export function getToken(): string | null {
  return token;
}

/** The message of a failed answer: its `error` text, "Request failed" for JSON without one, else the status text. */
function errorOf(status: number, statusText: string, text: string): ApiError {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return new ApiError(status, statusText, { error: statusText });
  }
  const error = data !== null && typeof data === 'object' ? (data as { error?: unknown }).error : undefined;
  return new ApiError(status, typeof error === 'string' ? error : 'Request failed', data);
}

async function send<T>(bearer: string | null, method: string, path: string, body?: unknown): Promise<T> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (bearer) headers.Authorization = `Bearer ${bearer}`;
  // A transport failure rejects with the transport's own error.
  const response = await fetch(`${API_ORIGIN}/${path}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (response.status < 200 || response.status > 299) {
    throw errorOf(response.status, response.statusText, await response.text());
  }
  // An answer that is not JSON (an empty 204 too) rejects with the JSON reader's error.
  return (await response.json()) as T;
}

function call<T>(method: string, path: string, body?: unknown): Promise<T> {
  return send<T>(token, method, path, body);
}

export const api = {
  get: <T = unknown>(path: string) => call<T>('GET', path),
  post: <T = unknown>(path: string, body?: unknown) => call<T>('POST', path, body),
  put: <T = unknown>(path: string, body?: unknown) => call<T>('PUT', path, body),
  patch: <T = unknown>(path: string, body?: unknown) => call<T>('PATCH', path, body),
  delete: <T = unknown>(path: string) => call<T>('DELETE', path),
};

/** A GET with this token instead of the slot's: confirms a new sign-in token before it is stored. */
export function getWithToken<T = unknown>(bearer: string, path: string): Promise<T> {
  return send<T>(bearer, 'GET', path);
}
