import { describe, expect, it } from 'vitest';
import { failureMessage, failureTextForm, nativeUploadFailure, uploadFailureText } from './failures';

describe('failure texts', () => {
  it.each([
    ['a rejection text', 'Not recording', 'Not recording', 'Not recording'],
    ['an error', new Error('Unauthorized'), 'Error: Unauthorized', 'Unauthorized'],
    ['an error without a message', new Error(''), 'Error: ', 'fallback'],
    ['anything else', 42, '42', 'fallback'],
  ])('%s', (_what, error, form, message) => {
    expect(failureTextForm(error)).toBe(form);
    expect(uploadFailureText(error)).toBe(`Upload failed: ${form}`);
    expect(failureMessage(error, 'fallback')).toBe(message);
  });

  it('reads a native upload refusal that names a status as the PUT refusal of that status', () => {
    expect(uploadFailureText(nativeUploadFailure('curl: (22) The requested URL returned error: 403'))).toBe(
      'Upload failed: Error: Upload failed: 403',
    );
    // A redirect, which the native upload counts as the failure it is.
    expect(
      uploadFailureText(
        nativeUploadFailure(
          'curl upload failed (status Some(0)): the requested URL returned error: 307 (redirects are not followed)\n',
        ),
      ),
    ).toBe('Upload failed: Error: Upload failed: 307');
    expect(nativeUploadFailure('Failed to start curl: not found')).toBe('Failed to start curl: not found');
  });
});
