import { readFile } from './invoke';

// Pictures read through the file service, as typed blobs. A read of a path
// already under way is shared; answers are kept in a small cache (newest use
// last) so that a card mounted again shows its picture without a new read.
// Object addresses are not kept here: each image element makes and releases
// its own.

const MAX_ENTRIES = 300;
const MAX_BYTES = 32 * 1024 * 1024;

const kept = new Map<string, Blob>();
let keptBytes = 0;
const reading = new Map<string, Promise<Blob>>();

/** MIME type chosen by the text after the last "." of the lower-cased path. */
export function imageTypeOf(path: string): string {
  const lower = path.toLowerCase();
  const dot = lower.lastIndexOf('.');
  const ext = dot >= 0 ? lower.slice(dot + 1) : '';
  switch (ext) {
    case 'png':
      return 'image/png';
    case 'gif':
      return 'image/gif';
    case 'webp':
      return 'image/webp';
    default:
      return 'image/jpeg';
  }
}

function drop(path: string): void {
  const blob = kept.get(path);
  if (!blob) return;
  kept.delete(path);
  keptBytes -= blob.size;
}

function keep(path: string, blob: Blob): void {
  drop(path);
  if (blob.size > MAX_BYTES) return;
  kept.set(path, blob);
  keptBytes += blob.size;
  for (const oldest of kept.keys()) {
    if (kept.size <= MAX_ENTRIES && keptBytes <= MAX_BYTES) break;
    drop(oldest);
  }
}

/** The kept picture of `path`, if any (marked as just used). */
export function cachedImage(path: string): Blob | undefined {
  const blob = kept.get(path);
  if (blob) {
    kept.delete(path);
    kept.set(path, blob);
  }
  return blob;
}

/** The picture of `path`: kept, joined to a read under way, or read now. */
export function loadImage(path: string): Promise<Blob> {
  const hit = cachedImage(path);
  if (hit) return Promise.resolve(hit);
  const pending = reading.get(path);
  if (pending) return pending;
  const read: Promise<Blob> = readFile(path).then(
    (bytes) => {
      const blob = new Blob([bytes as BlobPart], { type: imageTypeOf(path) });
      // A read overtaken by a change of its gallery is handed to its waiters only.
      if (reading.get(path) === read) {
        reading.delete(path);
        keep(path, blob);
      }
      return blob;
    },
    (err: unknown) => {
      if (reading.get(path) === read) reading.delete(path);
      throw err;
    },
  );
  reading.set(path, read);
  return read;
}

/** Forgets every kept or pending picture whose path runs through the folder `galleryId`. */
export function forgetGalleryImages(galleryId: string): void {
  if (!galleryId) return;
  const inGallery = (path: string) => path.split(/[\\/]/).includes(galleryId);
  for (const path of [...kept.keys()]) if (inGallery(path)) drop(path);
  for (const path of [...reading.keys()]) if (inGallery(path)) reading.delete(path);
}

/** Forgets everything (a fresh page). */
export function forgetAllImages(): void {
  kept.clear();
  keptBytes = 0;
  reading.clear();
}
