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

describe('with a DSN', () => {
  it('starts the SDK once, with the sample rate, environment, release and the filter before sending', async () => {
    vi.stubEnv('TW_REPORTING_DSN', 'https://key@ingest.errors.tallowick.example/7');
    vi.resetModules();
    try {
      const configured = await import('./reporting');
      configured.startReporting();
      configured.startReporting();
      expect(sdk.init).toHaveBeenCalledTimes(1);
      const options = vi.mocked(sdk.init).mock.calls[0][0]!;
      expect(options).toMatchObject({
        dsn: 'https://key@ingest.errors.tallowick.example/7',
        tracesSampleRate: 0.5,
        environment: 'production',
        release: 'tallowick-desktop@1.0.0',
      });
      const beforeSend = options.beforeSend as (event: object, hint: object) => unknown;
      const kept = { message: 'Dictate paste failed' };
      expect(beforeSend(kept, {})).toBe(kept);
      expect(beforeSend({ message: 'Command plugin:event|emit not allowed by ACL' }, {})).toBeNull();

      const user = { id: 'u1', email: 'a@example.com', botAutoJoinEnabled: true };
      configured.setReportingUser(user);
      configured.setReportingUser(null);
      expect(vi.mocked(sdk.setUser).mock.calls).toEqual([[{ id: 'u1', email: 'a@example.com' }], [null]]);
    } finally {
      vi.unstubAllEnvs();
    }
  });
});
