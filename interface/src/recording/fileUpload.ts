// The upload page's controller: the file chosen (or refused by its size), its title, the upload with its
// progress, a second try that goes to the entry the first one made, and the return a moment after it worked.
import { createController } from '../kit/controller';
import type { FailedUploads } from '../uploads/failedUploads';
import { failureMessage, uploadFailureText } from '../uploads/failures';
import { browserPut, createRecording, presign, startProcessing } from '../uploads/road';
import { contentTypeOf, probeDuration, sizeRefusal, titleFromName, typeGroup, uploadFields } from './upload';

/** How long the uploaded view shows before the page goes back. */
export const UPLOADED_RETURN_MS = 1_000;

export interface FileUploadState {
  file: File | null;
  title: string;
  uploading: boolean;
  progress: number;
  done: boolean;
  error: string;
}

export const INITIAL_FILE_UPLOAD: FileUploadState = {
  file: null,
  title: '',
  uploading: false,
  progress: 0,
  done: false,
  error: '',
};

export interface FileUploadDeps {
  failedUploads: Pick<FailedUploads, 'add' | 'remove'>;
  /** Called UPLOADED_RETURN_MS after an upload worked, unless the page went before. */
  onUploaded: () => void;
}

export function createFileUpload(deps: FileUploadDeps) {
  const page = createController(INITIAL_FILE_UPLOAD, () => {
    // A page shown again after it was left a moment after its upload still goes back.
    if (page.get().done) page.after('return', UPLOADED_RETURN_MS, deps.onUploaded);
  });
  // The entry that an upload of this file made before it failed.
  let failed: { id: string; file: File; title: string } | null = null;

  function take(chosen: File | undefined | null) {
    if (!chosen) return;
    const refusal = sizeRefusal(chosen);
    if (refusal) {
      page.set({ error: refusal });
      return;
    }
    page.set({ file: chosen, title: titleFromName(chosen.name), error: '' });
  }

  async function upload() {
    const { file, title } = page.get();
    if (!file) return;
    page.set({ uploading: true, error: '', progress: 10 });
    const contentType = contentTypeOf(file);
    // A second try of the same file goes to the entry the first one made, so the list keeps one entry.
    let id = failed?.file === file ? failed.id : null;
    let entryTitle = failed?.file === file ? failed.title : title;
    try {
      if (id === null) {
        const seconds = typeGroup(file.type) === 'image' ? 0 : await probeDuration(file);
        const fields = uploadFields(file, title, seconds);
        id = await createRecording(fields);
        entryTitle = fields.title;
        failed = { id, file, title: entryTitle };
      }
      page.set({ progress: 20 });
      const uploadUrl = await presign(id, contentType);
      page.set({ progress: 30 });
      await browserPut(uploadUrl, file, contentType, (share) => page.set({ progress: Math.round(30 + share * 50) }));
      page.set({ progress: 85 });
      await startProcessing(id);
      deps.failedUploads.remove(id);
      failed = null;
      page.set({ progress: 100, uploading: false, done: true });
      page.after('return', UPLOADED_RETURN_MS, deps.onUploaded);
    } catch (e) {
      if (id !== null) {
        deps.failedUploads.add({ recordingId: id, title: entryTitle, filePath: null, contentType, deleteAfter: false, error: uploadFailureText(e) }, file);
      }
      page.set({ error: failureMessage(e, 'Upload failed'), uploading: false });
    }
  }

  return {
    ...page.controls,
    take,
    remove: () => page.set({ file: null, title: '' }),
    setTitle: (title: string) => page.set({ title }),
    upload,
  };
}

export type FileUpload = ReturnType<typeof createFileUpload>;
