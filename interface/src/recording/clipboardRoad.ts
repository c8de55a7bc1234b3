// "Upload Clipboard": the first image on the web view's clipboard goes up as a screenshot, and its share
// link takes its place on the clipboard.
import type { FailedUploads } from '../uploads/failedUploads';
import { failureMessage, uploadFailureText } from '../uploads/failures';
import { createRecording, createShareLink, presign, startProcessing } from '../uploads/road';

export interface ClipboardRoad {
  /** The web view's clipboard items. */
  read: () => Promise<readonly ClipboardItem[]>;
  /** The web view's own clipboard. */
  writeText: (text: string) => Promise<void>;
  /** A message box. */
  alert: (message: string) => void;
  /** The home page reads its list again with its current filter. */
  refresh: () => void;
  now?: () => Date;
  /** Where an upload that failed after its entry was made is kept for a retry. */
  failedUploads?: Pick<FailedUploads, 'add'>;
}

export const CLIPBOARD_KEPT = 'The image is kept until Tallowick closes: retry it from the home list.';

/** "Clipboard — Mar 4, 2026, 9:05 AM". */
export function clipboardTitle(now: Date): string {
  const when = now.toLocaleString('en-US', {
    month: 'short',
    day: 'numeric',
    year: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
  return `Clipboard — ${when}`;
}

/** The first type beginning with "image/", in item order and type order, with its item. */
function firstImage(items: readonly ClipboardItem[]): { item: ClipboardItem; type: string } | null {
  for (const item of items) {
    const type = item.types.find((t) => t.startsWith('image/'));
    if (type) return { item, type };
  }
  return null;
}

export async function uploadClipboard(road: ClipboardRoad): Promise<void> {
  let made: { id: string; title: string; type: string; image: Blob } | null = null;
  try {
    const found = firstImage(await road.read());
    if (!found) {
      road.alert('No image found in clipboard');
      return;
    }
    const image = await found.item.getType(found.type);
    const title = clipboardTitle(road.now?.() ?? new Date());
    const id = await createRecording({
      title,
      durationSeconds: 0,
      type: 'screenshot',
      mediaType: 'image',
    });
    made = { id, title, type: found.type, image };
    const uploadUrl = await presign(id, found.type);
    // Only a transport failure stops the road here; the answer's status is not looked at.
    await fetch(uploadUrl, { method: 'PUT', headers: { 'Content-Type': found.type }, body: image });
    await startProcessing(id);
    try {
      const link = await createShareLink(id);
      if (link) await road.writeText(link);
    } catch {
      // The image is uploaded; it just has no link on the clipboard.
    }
    road.refresh();
  } catch (e) {
    const message = failureMessage(e, 'Failed to upload clipboard image');
    if (!made) {
      road.alert(message);
      return;
    }
    // The entry is made: the image stays with the page, to be sent again from the home list.
    road.failedUploads?.add(
      { recordingId: made.id, title: made.title, filePath: null, contentType: made.type, deleteAfter: false, error: uploadFailureText(e) },
      made.image,
    );
    road.alert(`${message}\n${CLIPBOARD_KEPT}`);
    road.refresh();
  }
}
