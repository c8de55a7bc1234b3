import { describe, expect, it } from 'vitest';
import { ApiError } from '../client/api';
import { failureText, serviceFailureText, SERVICE_UNREACHABLE } from './errors';

describe('the text of a failure', () => {
  it.each<[string, unknown, string, string]>([
    ['a rejection text', 'Not recording', 'Not recording', 'Not recording'],
    ["Chromium's transport failure", new TypeError('Failed to fetch'), 'Failed to fetch', SERVICE_UNREACHABLE],
    ["WebKit's transport failure", new TypeError('Load failed'), 'Load failed', SERVICE_UNREACHABLE],
    ['a refusal of the service', new ApiError(503, 'Service unavailable', null), 'Service unavailable', 'Service unavailable'],
    ['a fault of the page itself', new TypeError("Cannot read properties of undefined (reading 'id')"), "Cannot read properties of undefined (reading 'id')", "Cannot read properties of undefined (reading 'id')"],
    ['anything else', 42, '42', '42'],
  ])('%s', (_, error, plain, service) => {
    expect(failureText(error)).toBe(plain);
    expect(serviceFailureText(error)).toBe(service);
  });
});
