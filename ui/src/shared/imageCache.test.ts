import { beforeEach, describe, expect, it, vi } from "vitest";
import { loadImage } from "./imageCache";
import { useGalleryStore } from "../features/galleries/stores/galleryStore";
import { fileReads, installFakeBridge, readPaths as readPathsOf, type FakeBridge, type Handler } from "../test/bridge";
import { detail, picture } from "../test/galleryFixtures";

const cover = "/r/G1/thumbnails/img0.jpg";
const other = "/r/G2/thumbnails/img0.jpg";

type Read = (path: string) => Uint8Array | Promise<Uint8Array>;

let read: ReturnType<typeof vi.fn<Read>>;
let bridge: FakeBridge;

function install(handlers: Record<string, Handler>) {
  bridge = installFakeBridge({
    ...fileReads((path) => read(path)),
    ...handlers,
  });
}

beforeEach(() => {
  read = vi.fn<Read>(() => new Uint8Array([1, 2, 3]));
  install({
    get_gallery: () => detail("G1", [picture("G1", 0)]),
    upload_pictures: () => [],
    delete_picture: () => true,
    set_gallery_thumbnail: () => true,
    delete_gallery: () => true,
  });
});

const readPaths = () => readPathsOf(bridge);
const reads = (path: string) => readPaths().filter((p) => p === path).length;

describe("kept pictures", () => {
  it("reads a path once while it is kept", async () => {
    const a = await loadImage(cover);
    const b = await loadImage(cover);
    expect(b).toBe(a);
    expect(a.type).toBe("image/jpeg");
    expect(reads(cover)).toBe(1);
  });

  it.each([
    ["uploadPictures", () => useGalleryStore.getState().uploadPictures("G1", ["/in/a.jpg"])],
    ["deletePicture", () => useGalleryStore.getState().deletePicture("G1", "img0.jpg")],
    ["setGalleryThumbnail", () => useGalleryStore.getState().setGalleryThumbnail("G1", "G1_0", "thumbnails/img0.jpg")],
    ["deleteGallery", () => useGalleryStore.getState().deleteGallery("G1")],
  ])("%s forgets the gallery's pictures and keeps the others", async (_name, action) => {
    await loadImage(cover);
    await loadImage(other);
    await action();
    await loadImage(cover);
    await loadImage(other);
    expect(reads(cover)).toBe(2);
    expect(reads(other)).toBe(1);
  });

  it("forgets the pictures after a failed import too", async () => {
    install({
      upload_pictures: () => {
        throw "Failed to import";
      },
    });
    await loadImage(cover);
    await useGalleryStore.getState().uploadPictures("G1", ["/in/a.jpg"]);
    await loadImage(cover);
    expect(reads(cover)).toBe(2);
  });

  it("does not keep a read that was under way when its gallery changed", async () => {
    let answer!: (b: Uint8Array) => void;
    read.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const pending = loadImage(cover);
    await useGalleryStore.getState().deletePicture("G1", "img0.jpg");
    answer(new Uint8Array([9]));
    expect((await pending).size).toBe(1);
    await loadImage(cover);
    expect(reads(cover)).toBe(2);
  });

  it("does not keep a failed read", async () => {
    read.mockImplementationOnce(() => {
      throw "failed to open file";
    });
    await expect(loadImage(cover)).rejects.toBe("failed to open file");
    await loadImage(cover);
    expect(reads(cover)).toBe(2);
  });

  it("lets the least recently used pictures go beyond its bound", async () => {
    await loadImage(cover);
    for (let i = 0; i < 400; ++i) await loadImage(`/r/G3/thumbnails/p${i}.jpg`);
    await loadImage(cover);
    expect(reads(cover)).toBe(2);
  });

  it("has a few reads under way at once and skips a queued read nobody wants any more", async () => {
    const answers: (() => void)[] = [];
    read.mockImplementation(() => new Promise((resolve) => answers.push(() => resolve(new Uint8Array([1])))));
    const paths = Array.from({ length: 6 }, (_, i) => `/r/G4/thumbnails/q${i}.jpg`);
    const gone = new AbortController();
    const loads = paths.map((p, i) => loadImage(p, i === 5 ? gone.signal : undefined));
    const dropped = loads[5].catch((err: unknown) => err);
    expect(readPaths()).toHaveLength(4);
    gone.abort();
    expect(await dropped).toBeInstanceOf(Error);
    answers[0]();
    await loads[0];
    await vi.waitFor(() => expect(readPaths()).toHaveLength(5));
    for (const answer of answers.slice(1)) answer();
    await Promise.all(loads.slice(0, 5));
    expect(readPaths()).toEqual(paths.slice(0, 5));
  });

  it.each([
    { where: "queued behind a full set of reads", ahead: 4 },
    { where: "under way", ahead: 0 },
  ])(
    "two callers of one read $where: when one lets go, the other gets the picture of that one read",
    async ({ ahead }) => {
      const answers: (() => void)[] = [];
      read.mockImplementation(() => new Promise((resolve) => answers.push(() => resolve(new Uint8Array([7])))));
      const before = Array.from({ length: ahead }, (_, i) => loadImage(`/r/G5/thumbnails/ahead${ahead}-${i}.jpg`));
      const shared = `/r/G5/thumbnails/shared${ahead}.jpg`;
      const gone = new AbortController();
      const leaving = loadImage(shared, gone.signal).catch((err: unknown) => err);
      const staying = loadImage(shared, new AbortController().signal);
      expect(reads(shared)).toBe(ahead > 0 ? 0 : 1);
      gone.abort();
      for (const answer of answers.splice(0)) answer();
      await Promise.all(before);
      await vi.waitFor(() => expect(reads(shared)).toBe(1));
      for (const answer of answers.splice(0)) answer();
      expect((await staying).size).toBe(1);
      await leaving;
      expect(reads(shared)).toBe(1);
    },
  );
});
