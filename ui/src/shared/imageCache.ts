import { onFileWritten, readFile } from "./invoke";
import { pathParts } from "./paths";

// Pictures read through the file service, as typed blobs. A read of a path
// already under way is shared; answers are kept in a small cache (newest use
// last) so that a card mounted again shows its picture without a new read.
// Object addresses are not kept here: each image element makes and releases
// its own.
//
// A kept picture is never older than the file the program last wrote under its
// path: whenever the page learns that a file changed (its own writes, the
// watermark copy of a settings save, the gallery commands) the path is
// forgotten, a read then under way is no longer kept, and every element that
// watches the path is told to read it again. Nothing is checked on disk at a
// mount, so a screen of covers shown again costs no read.

const MAX_ENTRIES = 300;
const MAX_BYTES = 32 * 1024 * 1024;
// Reads under way at once: the bridge answers in order of arrival, and a
// command asked meanwhile should not wait behind a whole screen of pictures.
const MAX_READS = 4;

const kept = new Map<string, Blob>();
let keptBytes = 0;

/** MIME type chosen by the text after the last "." of the lower-cased path. */
export function imageTypeOf(path: string): string {
  const lower = path.toLowerCase();
  const dot = lower.lastIndexOf(".");
  const ext = dot >= 0 ? lower.slice(dot + 1) : "";
  switch (ext) {
    case "png":
      return "image/png";
    case "gif":
      return "image/gif";
    case "webp":
      return "image/webp";
    default:
      return "image/jpeg";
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

interface Pending {
  promise: Promise<Blob>;
  waiters: number;
  /** Starts the read; null once started or dropped. */
  start: (() => void) | null;
  drop: () => void;
}

const reading = new Map<string, Pending>();
const queue: Pending[] = [];
let running = 0;
let epoch = 0;

function next(): void {
  while (running < MAX_READS && queue.length > 0) {
    const job = queue.shift()!;
    const start = job.start;
    job.start = null;
    start?.();
  }
}

function read(path: string): Pending {
  const job = { waiters: 0 } as Pending;
  job.promise = new Promise<Blob>((resolve, reject) => {
    job.drop = () => reject(new Error("Picture no longer wanted"));
    job.start = () => {
      const started = epoch;
      running += 1;
      readFile(path)
        .then((bytes) => {
          const blob = new Blob([bytes as BlobPart], { type: imageTypeOf(path) });
          // A read overtaken by a change of its gallery is handed to its waiters only.
          if (reading.get(path) === job) {
            reading.delete(path);
            keep(path, blob);
          }
          resolve(blob);
        })
        .catch((err: unknown) => {
          if (reading.get(path) === job) reading.delete(path);
          reject(err);
        })
        .finally(() => {
          if (started !== epoch) return;
          running -= 1;
          next();
        });
    };
  });
  return job;
}

/**
 * The picture of `path`: kept, joined to a read under way, or read now (or
 * once the few reads ahead of it are done). A queued read that every caller
 * has given up on (through `signal`) is not made; its promise rejects.
 */
export function loadImage(path: string, signal?: AbortSignal): Promise<Blob> {
  const hit = cachedImage(path);
  if (hit) return Promise.resolve(hit);
  let job = reading.get(path);
  if (!job) {
    job = read(path);
    reading.set(path, job);
    queue.push(job);
  }
  const mine = job;
  mine.waiters += 1;
  signal?.addEventListener("abort", () => {
    mine.waiters -= 1;
    if (mine.waiters > 0 || !mine.start) return;
    mine.start = null;
    queue.splice(queue.indexOf(mine), 1);
    if (reading.get(path) === mine) reading.delete(path);
    mine.drop();
  });
  next();
  return mine.promise;
}

// Elements showing a path, and how often the path changed while watched.
const watchers = new Map<string, Set<() => void>>();
const versions = new Map<string, number>();

/** Calls `onChange` whenever the file under `path` is known to have changed; returns the unsubscribe. */
export function watchImage(path: string, onChange: () => void): () => void {
  let set = watchers.get(path);
  if (!set) watchers.set(path, (set = new Set()));
  set.add(onChange);
  return () => {
    set.delete(onChange);
    if (set.size > 0 || watchers.get(path) !== set) return;
    watchers.delete(path);
    versions.delete(path);
  };
}

/** How often the file under `path` changed while watched: a new value means read it again. */
export function imageVersion(path: string): number {
  return versions.get(path) ?? 0;
}

function changed(path: string): void {
  drop(path);
  // A read under way may have started before the change: handed to its waiters only.
  reading.delete(path);
  const set = watchers.get(path);
  if (!set) return;
  versions.set(path, imageVersion(path) + 1);
  for (const onChange of [...set]) onChange();
}

/** The file under `path` was written, replaced or removed: its next read reads the file again. */
export function forgetImage(path: string): void {
  if (path) changed(path);
}

/** Forgets every kept, pending or shown picture whose path runs through the folder `galleryId`. */
export function forgetGalleryImages(galleryId: string): void {
  if (!galleryId) return;
  const paths = new Set([...kept.keys(), ...reading.keys(), ...watchers.keys()]);
  for (const path of paths) if (pathParts(path).includes(galleryId)) changed(path);
}

/** Forgets everything (a fresh page). */
export function forgetAllImages(): void {
  kept.clear();
  keptBytes = 0;
  reading.clear();
  queue.length = 0;
  running = 0;
  epoch += 1;
}

// The page's own writes through the file service.
onFileWritten(forgetImage);
