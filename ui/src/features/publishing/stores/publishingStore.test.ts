import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ingestApi } from "../api/onlineClient";
import i18n from "../../../shared/i18n";
import { useGalleryStore, type Picture, type UiGalleryDetail } from "../../galleries/stores/galleryStore";
import { usePublishingStore } from "./publishingStore";
import { useSyncLogStore } from "../../delivery/stores/syncLogStore";
import { fileReads, installFakeBridge, type FakeBridge, type Handler } from "../../../test/bridge";
import { detail, picture } from "../../../test/galleryFixtures";

vi.mock("../api/onlineClient", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../api/onlineClient")>();
  return { ...actual, ingestApi: { ingestGallery: vi.fn(), uploadPicture: vi.fn() } };
});

let root = "/r";

type Read = (path: string) => Uint8Array | Promise<Uint8Array>;

let read: ReturnType<typeof vi.fn<Read>>;
let bridge: FakeBridge;

/** Answers the given commands; thumbnails are read through `read`. */
function install(handlers: Record<string, Handler>) {
  bridge = installFakeBridge({
    ...fileReads((path) => read(path)),
    ...handlers,
  });
}

const commandNames = () => bridge.calls.map((c) => c.cmd);

/** Lets pending answers through, and fake timers run `ms` further. */
async function flush(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms);
}

const history = () =>
  useSyncLogStore
    .getState()
    .entries.map((e) => `${e.level} ${e.kind} ${e.message}`)
    .reverse();

/** The panel's line and figure as the page shows them, or nulls once the run has ended. */
function panelText(galleryId = "G") {
  const run = usePublishingStore.getState().runs[galleryId];
  if (!run) return [null, null];
  return [i18n.t(run.status.key, run.status.params), run.progress > 0 ? `${run.progress}%` : null];
}

beforeEach(() => {
  vi.useFakeTimers();
  root = "/r";
  usePublishingStore.setState({ runs: {} });
  useSyncLogStore.setState({ entries: [] });
  for (const fn of [ingestApi.ingestGallery, ingestApi.uploadPicture]) vi.mocked(fn).mockReset();
  read = vi.fn<Read>(() => new Uint8Array([1]));
});

afterEach(() => {
  vi.useRealTimers();
});

/** Selects `g` as the detail page does and starts its publication without waiting for its end. */
async function openAndPublish(g: UiGalleryDetail) {
  install({ mark_gallery_synced: () => true, mark_picture_synced: () => true });
  const selected = { ...g, source: "local" as const };
  useGalleryStore.setState({ selectedGallery: selected });
  void usePublishingStore.getState().publishGallery(selected, root, useGalleryStore.getState());
  await flush();
}

describe("publishGallery", () => {
  it("publishes a gallery without pictures with its two pauses", async () => {
    vi.mocked(ingestApi.ingestGallery).mockResolvedValue({ id: "remote-1" });
    await openAndPublish(detail("G", [], { name: "Wedding", galleryDate: "2024-06-01", defaultPicturePrice: 12.5 }));

    expect(ingestApi.ingestGallery).toHaveBeenCalledWith({
      galleryId: "G",
      name: "Wedding",
      date: "2024-06-01",
      isPublic: true,
      defaultPicturePrice: 12.5,
    });
    expect(vi.mocked(ingestApi.ingestGallery).mock.calls[0][0]).not.toHaveProperty("thumbnail");
    expect(panelText()).toEqual(["All pictures are up to date.", "100%"]);
    await flush(799);
    expect(panelText()).toEqual(["All pictures are up to date.", "100%"]);
    await flush(1);
    expect(panelText()[0]).toBe("Sync complete!");
    await flush(999);
    expect(panelText()[0]).toBe("Sync complete!");
    await flush(1);
    expect(panelText()).toEqual([null, null]);
    expect(history()).toEqual([
      'Info gallery Synchronizing "Wedding"...',
      'Info gallery Gallery "Wedding" published on Ketterby',
      'Info gallery Synchronization of "Wedding" complete',
    ]);
    expect(useSyncLogStore.getState().entries.every((e) => e.galleryId === "G")).toBe(true);
    expect(useGalleryStore.getState().selectedGallery?.syncedToCloud).toBe(true);
  });

  it.each([
    ["the named cover", "G_1", null, "img1.jpg"],
    ["the first picture when the cover names none", "nope", null, "img0.jpg"],
    // the import named the cover by its position then; the listing order moved it
    ["the cover's thumbnail over a moved id", "G_0", "thumbnails/img1.jpg", "img1.jpg"],
    ["the id when the cover's thumbnail is gone", "G_1", "thumbnails/gone.jpg", "img1.jpg"],
  ])("sends %s as thumbnail", async (_label, cover, url, expected) => {
    vi.mocked(ingestApi.ingestGallery).mockResolvedValue({ id: 0 });
    await openAndPublish(
      detail("G", [picture("G", 0), picture("G", 1)], { thumbnailPictureId: cover, thumbnailUrl: url }),
    );
    expect(vi.mocked(ingestApi.ingestGallery).mock.calls[0][0].thumbnail).toBe(expected);
  });

  it("sends three pictures one after another at 33, 67 and 100 %", async () => {
    vi.mocked(ingestApi.ingestGallery).mockResolvedValue({ id: 77 });
    const answers: (() => void)[] = [];
    vi.mocked(ingestApi.uploadPicture).mockImplementation(() => new Promise<void>((resolve) => answers.push(resolve)));
    const pictures = [picture("G", 0, { price: 4 }), picture("G", 1), picture("G", 2)];
    await openAndPublish(detail("G", pictures, { name: "Trip" }));

    const seen: string[][] = [];
    for (let k = 0; k < 3; k++) {
      seen.push(panelText() as string[]);
      expect(answers).toHaveLength(k + 1);
      answers[k]();
      await flush();
    }
    expect(seen).toEqual([
      ["Uploading picture 1/3...", "33%"],
      ["Uploading picture 2/3...", "67%"],
      ["Uploading picture 3/3...", "100%"],
    ]);
    expect(vi.mocked(ingestApi.uploadPicture).mock.calls.map((c) => c.slice(0, 4))).toEqual([
      [77, "G_0", "img0.jpg", 4],
      [77, "G_1", "img1.jpg", 0],
      [77, "G_2", "img2.jpg", 0],
    ]);
    const blob = vi.mocked(ingestApi.uploadPicture).mock.calls[0][4];
    expect(blob.type).toBe("image/jpeg");
    expect(read).toHaveBeenCalledWith("/r/G/thumbnails/img0.jpg");
    expect(commandNames().filter((c) => c === "mark_picture_synced")).toHaveLength(3);
    expect(useGalleryStore.getState().selectedGallery?.pictures.every((p: Picture) => p.syncedToCloud)).toBe(true);
    expect(history().slice(2)).toEqual([
      "Info picture Thumbnail img0.jpg sent (1/3)",
      "Info picture Thumbnail img1.jpg sent (2/3)",
      "Info picture Thumbnail img2.jpg sent (3/3)",
      'Info gallery Synchronization of "Trip" complete',
    ]);
    expect(panelText()[0]).toBe("Sync complete!");
  });

  it("shows 13 % for the first of eight pictures and skips published ones", async () => {
    vi.mocked(ingestApi.ingestGallery).mockResolvedValue({ id: "r" });
    vi.mocked(ingestApi.uploadPicture).mockImplementation(() => new Promise<void>(() => {})); // held
    const pictures = Array.from({ length: 9 }, (_, n) => picture("G", n, { syncedToCloud: n === 0 }));
    await openAndPublish(detail("G", pictures));
    expect(panelText()).toEqual(["Uploading picture 1/8...", "13%"]);
    expect(vi.mocked(ingestApi.uploadPicture).mock.calls[0][1]).toBe("G_1");
  });

  it("records a thumbnail that cannot be read and sends the next one", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.mocked(ingestApi.ingestGallery).mockResolvedValue({ id: "r" });
    vi.mocked(ingestApi.uploadPicture).mockResolvedValue(undefined);
    read.mockImplementation((path) => {
      if (path.endsWith("img0.jpg")) throw "failed to open file: No such file or directory (os error 2)";
      return new Uint8Array([1]);
    });
    await openAndPublish(detail("G", [picture("G", 0), picture("G", 1)]));

    expect(history().slice(2, 4)).toEqual([
      "Error picture Thumbnail img0.jpg failed: failed to open file: No such file or directory (os error 2)",
      "Info picture Thumbnail img1.jpg sent (2/2)",
    ]);
    expect(console.error).toHaveBeenCalledWith("Failed to upload picture G_0", expect.anything());
    expect(useGalleryStore.getState().selectedGallery?.pictures.map((p) => p.syncedToCloud)).toEqual([false, true]);
    expect(panelText()[0]).toBe("Sync complete!");
  });

  it.each([{}, { id: null }, { id: "" }, { id: false }, null])(
    "marks the gallery and sends no picture for the reply %j",
    async (reply) => {
      vi.mocked(ingestApi.ingestGallery).mockResolvedValue(reply as never);
      await openAndPublish(detail("G", [picture("G", 0)]));
      expect(ingestApi.uploadPicture).not.toHaveBeenCalled();
      expect(commandNames()).toContain("mark_gallery_synced");
      expect(panelText()[0]).toBe("Sync complete!");
    },
  );

  it("ends a refused run with its failure text, no mark and no picture", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.mocked(ingestApi.ingestGallery).mockRejectedValue(new Error("Network Error"));
    await openAndPublish(detail("G", [picture("G", 0)], { name: "N" }));

    expect(history()).toEqual([
      'Info gallery Synchronizing "N"...',
      "Error gallery Synchronization failed: Network Error",
    ]);
    expect(commandNames()).not.toContain("mark_gallery_synced");
    expect(ingestApi.uploadPicture).not.toHaveBeenCalled();
    expect(panelText()[0]).toBe("Sync failed");
    await flush(1999);
    expect(panelText()[0]).toBe("Sync failed");
    await flush(1);
    expect(panelText()).toEqual([null, null]);
  });

  it("does nothing without a local root folder", async () => {
    root = "";
    await openAndPublish(detail("G", []));
    expect(ingestApi.ingestGallery).not.toHaveBeenCalled();
    expect(panelText()).toEqual([null, null]);
  });

  it("starts one run per gallery however often it is asked, and runs another gallery beside it", async () => {
    vi.mocked(ingestApi.ingestGallery).mockImplementation(() => new Promise(() => {})); // held
    install({});
    const g = { ...detail("G", []), source: "local" as const };
    const publish = usePublishingStore.getState().publishGallery;
    void publish(g, root, useGalleryStore.getState());
    void publish(g, root, useGalleryStore.getState());
    void publish({ ...detail("H", []), source: "local" }, root, useGalleryStore.getState());
    await flush();
    expect(vi.mocked(ingestApi.ingestGallery).mock.calls.map((c) => c[0].galleryId)).toEqual(["G", "H"]);
    expect(Object.keys(usePublishingStore.getState().runs)).toEqual(["G", "H"]);
  });

  it("sends a root folder's thumbnails joined with / when the root's name holds a backslash", async () => {
    root = "/home/ann/Photos\\2026";
    vi.mocked(ingestApi.ingestGallery).mockResolvedValue({ id: "r" });
    vi.mocked(ingestApi.uploadPicture).mockResolvedValue(undefined);
    await openAndPublish(detail("G", [picture("G", 0)]));
    expect(read).toHaveBeenCalledWith("/home/ann/Photos\\2026/G/thumbnails/img0.jpg");
    expect(history()).toContain("Info picture Thumbnail img0.jpg sent (1/1)");
  });
});
