// The one client of the cloud service's API. (Contract; the body is filled in by the client's owner.)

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

async function call<T>(_method: string, _path: string, _body?: unknown): Promise<T> {
  throw new Error('not built yet');
}

export const api = {
  get: <T = unknown>(path: string) => call<T>('GET', path),
  post: <T = unknown>(path: string, body?: unknown) => call<T>('POST', path, body),
  put: <T = unknown>(path: string, body?: unknown) => call<T>('PUT', path, body),
  patch: <T = unknown>(path: string, body?: unknown) => call<T>('PATCH', path, body),
  delete: <T = unknown>(path: string) => call<T>('DELETE', path),
};
