import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError, api, getWithToken, setToken } from './api';
import { API_ORIGIN } from './settings';

let fetchMock: ReturnType<typeof vi.fn>;

function answer(status: number, statusText: string, body: string) {
  fetchMock.mockResolvedValueOnce(new Response(status === 204 ? null : body, { status, statusText }));
}

function sent(): { url: string; init: RequestInit } {
  const [url, init] = fetchMock.mock.calls.at(-1)!;
  return { url, init };
}

beforeEach(() => {
  fetchMock = vi.fn();
  vi.stubGlobal('fetch', fetchMock);
  setToken(null);
});

afterEach(() => {
  vi.unstubAllGlobals();
  setToken(null);
});

describe('failed answers', () => {
  it.each([
    ['a JSON error text', 500, 'Internal Server Error', '{"error":"Database unavailable"}', 'Database unavailable', { error: 'Database unavailable' }],
    ['an HTML page', 502, 'Bad Gateway', '<html><body>Bad gateway</body></html>', 'Bad Gateway', { error: 'Bad Gateway' }],
    ['an empty JSON record', 404, 'Not Found', '{}', 'Request failed', {}],
    ['a JSON record whose error is not a text', 400, 'Bad Request', '{"error":{"code":7}}', 'Request failed', { error: { code: 7 } }],
    ['an empty body', 503, 'Service Unavailable', '', 'Service Unavailable', { error: 'Service Unavailable' }],
  ])('%s fails with ApiError', async (_, status, statusText, body, message, data) => {
    answer(status, statusText, body);
    const failure = await api.get('recordings').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ status, message, data });
  });

  it('fails a 204 answer to DELETE with the JSON reader error', async () => {
    answer(204, 'No Content', '');
    const failure = await api.delete('bot/meetings/m1').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(SyntaxError);
    expect(sent().init.method).toBe('DELETE');
  });

  it('passes a transport failure on unchanged', async () => {
    const offline = new TypeError('Failed to fetch');
    fetchMock.mockRejectedValueOnce(offline);
    await expect(api.get('auth/me')).rejects.toBe(offline);
  });
});

describe('requests', () => {
  it('sends a GET with the JSON content type, the bearer token and no body', async () => {
    setToken('tok-1');
    answer(200, 'OK', '{"recordings":[]}');
    await expect(api.get('recordings?limit=11&offset=0')).resolves.toEqual({ recordings: [] });
    const { url, init } = sent();
    expect(url).toBe(`${API_ORIGIN}/recordings?limit=11&offset=0`);
    expect(init.method).toBe('GET');
    expect(init.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer tok-1' });
    expect(init.body).toBeUndefined();
  });

  it('sends a record as JSON', async () => {
    answer(200, 'OK', '{"recording":{"id":"r1"}}');
    await api.post('recordings', { title: 'Memo', durationSeconds: 3, type: 'memo' });
    expect(sent().init.body).toBe('{"title":"Memo","durationSeconds":3,"type":"memo"}');
  });

  it('leaves out Authorization once the token is cleared', async () => {
    setToken('tok-1');
    answer(200, 'OK', '{}');
    await api.get('auth/me');
    setToken(null);
    answer(200, 'OK', '{}');
    await api.patch('recordings/r1', { title: 'New' });
    expect(sent().init.headers).toEqual({ 'Content-Type': 'application/json' });
  });

  it('confirms a new token with that token, not the slot', async () => {
    setToken('old');
    answer(200, 'OK', '{"user":{"id":"u1"}}');
    await getWithToken('new', 'auth/me');
    expect(sent().init.headers).toMatchObject({ Authorization: 'Bearer new' });
  });
});
