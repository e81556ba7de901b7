import { beforeEach, describe, expect, it, vi } from "vitest";
import { forgetGalleryImages, loadImage } from "./imageCache";
import { writeFile } from "./invoke";
import { useGalleryStore } from "../features/galleries/stores/galleryStore";
import { useSettingsStore, type AppSettings } from "../features/settings/stores/settingsStore";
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

describe("a file written under a kept path", () => {
  const copy = "/cfg/watermark.png";
  const owner = { name: "", companyName: "", address: "", email: "", logoPath: "" };
  let disk: Map<string, Uint8Array>;

  const bytesOf = async (blob: Blob) => [...new Uint8Array(await blob.arrayBuffer())];
  const writeOn = (fail: boolean) => ({
    "plugin:fs|write_file": (body: unknown, { headers }: { headers: Headers }) => {
      disk.set(decodeURIComponent(headers.get("path")!), body as Uint8Array);
      if (fail) throw "failed to write: the answer was lost";
    },
  });
  // The back end's save: the watermark copied over the copy of its extension.
  const saveOn = (fail: boolean) => ({
    save_settings: (args: unknown) => {
      const { settings } = args as { settings: AppSettings };
      disk.set(copy, disk.get(settings.owner!.watermarkPath)!);
      if (fail) throw "Failed to save settings: the keyring is locked";
      return { ...settings, owner: { ...settings.owner!, watermarkPath: copy } };
    },
  });
  // A save of "/pics/second.png" over a record that points at `saved`, the copy of an earlier save.
  const saveOver = (saved: string) => () => {
    useSettingsStore.setState({ settings: { initialized: true, owner: { ...owner, watermarkPath: saved } } });
    return useSettingsStore.getState().saveSettings({ owner: { ...owner, watermarkPath: "/pics/second.png" } });
  };

  beforeEach(() => {
    disk = new Map([
      [copy, new Uint8Array([1])],
      ["/pics/second.png", new Uint8Array([2])],
    ]);
    read.mockImplementation((path) => disk.get(path)!);
  });

  it.each([
    ["by the page", () => writeFile(copy, new Uint8Array([2])), writeOn(false)],
    ["by the page, its call failing", () => writeFile(copy, new Uint8Array([2])).catch(() => {}), writeOn(true)],
    ["by a settings save, the copy it answers", saveOver("/cfg/watermark.jpg"), saveOn(false)],
    ["by a settings save that failed after the copy, the one saved before", saveOver(copy), saveOn(true)],
  ])("%s: the next read gives the new bytes", async (_name, write, handlers) => {
    install(handlers);
    expect(await bytesOf(await loadImage(copy))).toEqual([1]);
    await write();
    expect(await bytesOf(await loadImage(copy))).toEqual([2]);
  });

  it("does not keep a read that was under way when the file was written", async () => {
    install(writeOn(false));
    let answer!: (b: Uint8Array) => void;
    read.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const pending = loadImage(copy);
    await writeFile(copy, new Uint8Array([2]));
    answer(new Uint8Array([1]));
    expect(await bytesOf(await pending)).toEqual([1]);
    expect(await bytesOf(await loadImage(copy))).toEqual([2]);
  });

  it("keeps the other kept pictures", async () => {
    install(writeOn(false));
    await loadImage(cover);
    await writeFile(copy, new Uint8Array([2]));
    await loadImage(cover);
    expect(reads(cover)).toBe(1);
  });
});

describe("a gallery's pictures", () => {
  it.each([
    // "\" is part of a folder's name, never a separator
    ["a root whose name holds \\ and the gallery's name", "/r/Photos\\G1/G2/thumbnails/a.jpg", 1],
    ["a picture of the gallery", "/r/G1/thumbnails/a\\b.jpg", 2],
  ])("forgetting G1 with %s kept", async (_name, path, expected) => {
    await loadImage(path);
    forgetGalleryImages("G1");
    await loadImage(path);
    expect(reads(path)).toBe(expected);
  });
});
