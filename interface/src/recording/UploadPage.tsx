// The upload page: a file from the picker or dropped on the zone, its title, and the upload's progress, drawn
// from the page's controller (fileUpload.ts).
import { useEffect, useId, useRef, useState } from 'react';
import { Icon, PageHeader, ScrollArea } from '../kit/ui';
import { forDesktop } from '../kit/desktop';
import { useController } from '../kit/useController';
import { DoneView, ErrorText, PrimaryButton, ProgressBar } from '../uploads/parts';
import { failedUploads } from '../uploads/failedUploads';
import { createFileUpload } from './fileUpload';
import { ACCEPTED_EXTENSIONS, FORMAT_LABELS, sizeText, typeGroup } from './upload';

export function UploadPage({ onBack, onUploaded }: { onBack: () => void; onUploaded: () => void }) {
  const kindsId = useId();
  const returnTo = useRef(onUploaded);
  returnTo.current = onUploaded;
  const [{ file, title, uploading, progress, done, error }, upload] = useController(() =>
    createFileUpload({ failedUploads, onUploaded: () => returnTo.current() }),
  );
  const [preview, setPreview] = useState<string | null>(null);
  const picker = useRef<HTMLInputElement>(null);

  // The image preview's object URL lives as long as its choice.
  useEffect(() => {
    if (!file || typeGroup(file.type) !== 'image') {
      setPreview(null);
      return;
    }
    const url = URL.createObjectURL(file);
    setPreview(url);
    return () => URL.revokeObjectURL(url);
  }, [file]);

  const image = file !== null && typeGroup(file.type) === 'image';
  let body;
  if (done) {
    body = (
      <DoneView
        heading="Uploaded!"
        lines={[image ? 'Screenshot saved with share link.' : 'AI is processing your recording...']}
        onDone={onBack}
      />
    );
  } else {
    body = (
      <div className="mx-auto flex w-full max-w-md flex-col gap-4 px-4 py-6">
        {!file ? (
          <button
            type="button"
            data-dropzone
            // Named by its heading and described by what it takes, not the run-together text of its labels.
            aria-label="Drag & drop your files"
            aria-describedby={kindsId}
            onClick={() => picker.current?.click()}
            onDragOver={(event) => event.preventDefault()}
            onDrop={(event) => {
              event.preventDefault();
              upload.take(event.dataTransfer.files[0]);
            }}
            className="flex flex-col items-center gap-2 rounded-3xl border-2 border-dashed border-border bg-bg-surface px-6 py-12 text-center transition-colors hover:border-primary/50 hover:bg-bg-muted"
          >
            <span className="flex size-14 items-center justify-center rounded-2xl bg-primary-soft text-primary">
              <Icon name="upload" size={30} />
            </span>
            <span className="mt-2 font-display text-base font-bold tracking-tight">Drag &amp; drop your files</span>
            <span id={kindsId} className="text-sm text-text-muted">
              {forDesktop('Audio, video, and images', 'Audio, video, images, and documents')}
            </span>
            <span className="mt-3 flex flex-wrap justify-center gap-1.5">
              {FORMAT_LABELS.map((label) => (
                <span key={label} className="rounded-md bg-bg-muted px-1.5 py-0.5 text-[10px] font-bold tracking-wider text-text-secondary">
                  {label}
                </span>
              ))}
            </span>
          </button>
        ) : (
          <>
            {preview && (
              <img src={preview} alt="" className="mx-auto max-h-[200px] rounded-2xl border border-border object-contain" />
            )}
            <div className="flex items-center gap-3 rounded-2xl border border-border bg-bg-surface p-3">
              <span className="flex size-10 shrink-0 items-center justify-center rounded-xl bg-bg-muted text-primary">
                <Icon name={image ? 'image' : typeGroup(file.type) === 'video' ? 'videocam' : 'audio_file'} size={22} />
              </span>
              <span className="min-w-0 flex-1">
                <span data-file-name className="block truncate text-sm font-semibold">
                  {file.name}
                </span>
                <span className="block text-xs text-text-muted">{sizeText(file.size)}</span>
              </span>
              <button
                type="button"
                aria-label="Remove file"
                disabled={uploading}
                onClick={upload.remove}
                className="inline-flex size-8 items-center justify-center rounded-full text-text-muted transition-colors hover:bg-bg-muted hover:text-text disabled:opacity-40"
              >
                <Icon name="close" size={18} />
              </button>
            </div>
            <input
              type="text"
              value={title}
              onChange={(event) => upload.setTitle(event.target.value)}
              placeholder="Title"
              aria-label="Title"
              className="h-11 rounded-xl border border-border bg-bg px-3 text-sm outline-none focus:border-primary"
            />
            <p className="text-xs text-text-muted">
              {image ? 'Screenshot — gets a shareable link instantly.' : 'AI will transcribe and generate notes after upload.'}
            </p>
            {uploading && (
              <div className="flex justify-center">
                <ProgressBar percent={progress} label />
              </div>
            )}
            <div className="flex justify-center">
              <ErrorText text={error} />
            </div>
            <div className="flex justify-center">
              <PrimaryButton onClick={() => void upload.upload()} disabled={uploading}>
                {uploading ? 'Uploading...' : 'Upload'}
              </PrimaryButton>
            </div>
          </>
        )}
        {!file && (
          <div className="flex justify-center">
            <ErrorText text={error} />
          </div>
        )}
        <input
          ref={picker}
          type="file"
          accept={ACCEPTED_EXTENSIONS}
          hidden
          onChange={(event) => {
            upload.take(event.target.files?.[0]);
            event.target.value = '';
          }}
        />
      </div>
    );
  }

  return (
    <section data-page="upload" className="flex min-h-0 flex-1 flex-col">
      <PageHeader title="Upload" onBack={onBack} />
      <ScrollArea>{body}</ScrollArea>
    </section>
  );
}
