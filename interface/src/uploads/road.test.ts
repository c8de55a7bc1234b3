import { describe, expect, it, vi } from 'vitest';
import { nativeUpload, sentShare, stepPercent } from './road';

describe('the native upload progress', () => {
  it.each([
    [{ sent: 0, total: 200 }, 0],
    [{ sent: 50, total: 200 }, 0.25],
    [{ sent: 200, total: 200 }, 1],
    [{ sent: 300, total: 200 }, 1],
    [{ sent: 0, total: 0 }, 1],
    [{ sent: -1, total: 200 }, null],
    [{ sent: 5, total: -3 }, null],
    [{ sent: 'x', total: 200 }, null],
    [{ total: 200 }, null],
    [{ sent: Number.NaN, total: 200 }, null],
    [null, null],
    ['50', null],
  ])('a message %j tells the share %s', (message, share) => {
    expect(sentShare(message)).toBe(share);
  });

  it.each([
    [30, 85, 0, 30],
    [30, 85, 0.5, 58],
    [30, 85, 1, 85],
    [30, 90, 0.25, 45],
    [30, 90, -0.5, 30],
    [30, 90, 2, 90],
  ])('a step from %s to %s at %s shows %s', (from, to, share, percent) => {
    expect(stepPercent(from, to, share)).toBe(percent);
  });
});

describe('nativeUpload', () => {
  const args = { filePath: '/d/a.mp4', uploadUrl: 'https://up/x', contentType: 'video/mp4' };

  function channelRig() {
    const open = new Map<number, (message: unknown) => void>();
    const openChannel = vi.fn((onMessage: (message: unknown) => void) => {
      open.set(7, onMessage);
      return { id: 7, close: () => open.delete(7) };
    });
    return { open, openChannel, send: (message: unknown) => open.get(7)?.(message) };
  }

  it('passes its channel, reports the shares it tells and closes it once answered', async () => {
    const rig = channelRig();
    const shares: number[] = [];
    let answer!: () => void;
    const invoke = vi.fn(() => new Promise<null>((resolve) => (answer = () => resolve(null))));
    const done = nativeUpload({ invoke, openChannel: rig.openChannel }, args, (share) => shares.push(share));
    expect(invoke).toHaveBeenCalledWith('upload_file_to_presigned_url', { ...args, onProgress: 7 });
    rig.send({ sent: 10, total: 40 });
    rig.send({ nonsense: true });
    rig.send({ sent: 40, total: 40 });
    answer();
    await done;
    expect(shares).toEqual([0.25, 1]);
    expect(rig.open.size).toBe(0);
  });

  it('closes its channel when the upload is refused, and rejects with the refusal', async () => {
    const rig = channelRig();
    const refusal = 'curl upload failed (status Some(22)): curl: (22) The requested URL returned error: 403\n';
    const invoke = vi.fn(async () => {
      throw refusal;
    });
    await expect(nativeUpload({ invoke, openChannel: rig.openChannel }, args, () => {})).rejects.toBe(refusal);
    expect(rig.open.size).toBe(0);
  });

  it.each([
    ['no channel to open', false, true],
    ['no one to tell', true, false],
  ])('runs the command as it always did with %s', async (_what, withChannel, withShare) => {
    const rig = channelRig();
    const invoke = vi.fn(async () => null);
    await nativeUpload(
      { invoke, ...(withChannel ? { openChannel: rig.openChannel } : {}) },
      args,
      withShare ? () => {} : undefined,
    );
    expect(invoke).toHaveBeenCalledWith('upload_file_to_presigned_url', args);
    expect(rig.openChannel).not.toHaveBeenCalled();
  });
});
