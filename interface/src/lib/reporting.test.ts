import { describe, expect, it, vi } from 'vitest';

vi.mock('@sentry/react', () => ({
  init: vi.fn(),
  setUser: vi.fn(),
  captureException: vi.fn(),
  captureMessage: vi.fn(),
  addBreadcrumb: vi.fn(),
}));

const sdk = await import('@sentry/react');
const { isIgnoredEvent, reportException, setReportingUser, startReporting } = await import('./reporting');

describe('the filter before sending', () => {
  it.each([
    [{ message: 'ResizeObserver loop completed with undelivered notifications.' }, true],
    [{ message: 'Command plugin:window|start_dragging not allowed by ACL' }, true],
    [{ exception: { values: [{ value: 'Live mode is only supported on macOS in v1' }] } }, true],
    [{ exception: { values: [{ value: 'TypeError: Network request failed' }, { value: 'x' }] } }, true],
    [{ exception: { values: [{ value: 'No active dictation session' }, { value: 'ResizeObserver' }] } }, false],
    [{ message: 'Dictate paste failed', exception: { values: [{ value: 'not allowed by ACL' }] } }, false],
    [{ message: '', exception: { values: [{ value: 'Speech Recognition permission denied' }] } }, true],
    [{}, false],
  ])('drops %j: %s', (event, dropped) => {
    expect(isIgnoredEvent(event)).toBe(dropped);
  });
});

describe('without a DSN', () => {
  it('never starts the SDK and hands it nothing', () => {
    startReporting();
    setReportingUser({ id: 'u1', email: 'a@example.com' });
    reportException(new Error('boom'), { feature: 'voxwide', phase: 'start' });
    expect(sdk.init).not.toHaveBeenCalled();
    expect(sdk.setUser).not.toHaveBeenCalled();
    expect(sdk.captureException).not.toHaveBeenCalled();
  });
});
