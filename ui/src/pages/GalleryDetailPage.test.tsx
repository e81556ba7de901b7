import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { ask, invoke, openDialog, readFile } from "../lib/invoke";
import { ingestApi } from "../api/onlineClient";
import { serverApi } from "../api/serverApi";
import { useGalleryStore, type Picture, type UiGalleryDetail } from "../stores/galleryStore";
import { useSettingsStore } from "../stores/settingsStore";
import { useSyncLogStore } from "../stores/syncLogStore";
import { commandNames, routeCommands, type CommandHandler } from "../test/commandBridge";
import { detail, picture } from "../test/galleryFixtures";
import GalleryDetailPage from "./GalleryDetailPage";

vi.mock("../lib/invoke", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../lib/invoke")>()),
  invoke: vi.fn(),
  readFile: vi.fn(),
  openDialog: vi.fn(),
  ask: vi.fn(),
}));
vi.mock("../api/onlineClient", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../api/onlineClient")>();
  return { ...actual, ingestApi: { ingestGallery: vi.fn(), uploadPicture: vi.fn() } };
});
vi.mock("../api/serverApi", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../api/serverApi")>();
  return { ...actual, serverApi: { ...actual.serverApi, getGallery: vi.fn() } };
});

const initialGalleries = useGalleryStore.getState();

function renderAt(address: string) {
  return render(
    <MemoryRouter initialEntries={[address]}>
      <Routes>
        <Route path="/galleries/:id" element={<GalleryDetailPage />} />
        <Route path="/galleries" element={<p>gallery list</p>} />
      </Routes>
    </MemoryRouter>,
  );
}

/** Lets pending answers and React updates through, and fake timers run `ms` further. */
async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function serveGallery(g: UiGalleryDetail, extra: Record<string, CommandHandler> = {}) {
  routeCommands({
    get_gallery: () => g,
    mark_gallery_synced: () => true,
    mark_picture_synced: () => true,
    ...extra,
  });
}

const history = () =>
  useSyncLogStore
    .getState()
    .entries.map((e) => `${e.level} ${e.kind} ${e.message}`)
    .reverse();

const panelText = () => [
  screen.queryByTestId("publish-status")?.textContent ?? null,
  screen.queryByTestId("publish-progress")?.textContent ?? null,
];

beforeEach(() => {
  vi.useFakeTimers();
  useGalleryStore.setState(initialGalleries, true);
  useSettingsStore.setState({ settings: { initialized: true, localRootFolder: "/r" } });
  useSyncLogStore.setState({ entries: [] });
  for (const fn of [invoke, readFile, openDialog, ask, ingestApi.ingestGallery, ingestApi.uploadPicture, serverApi.getGallery]) {
    vi.mocked(fn).mockReset();
  }
  vi.mocked(readFile).mockResolvedValue(new Uint8Array([1]));
  URL.createObjectURL = vi.fn(() => "blob:x");
  URL.revokeObjectURL = vi.fn();
});

afterEach(() => {
  vi.useRealTimers();
});

async function openAndPublish(g: UiGalleryDetail) {
  serveGallery(g);
  renderAt(`/galleries/${g.galleryId}`);
  await flush();
  fireEvent.click(screen.getByRole("button", { name: "Sync with cloud" }));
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
    expect(screen.queryByRole("status")).toBeNull();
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
    vi.mocked(ingestApi.uploadPicture).mockImplementation(
      () => new Promise<void>((resolve) => answers.push(resolve)),
    );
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
    expect(readFile).toHaveBeenCalledWith("/r/G/thumbnails/img0.jpg");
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
    vi.mocked(readFile).mockImplementation(async (path) => {
      if (String(path).endsWith("img0.jpg")) throw "failed to open file: No such file or directory (os error 2)";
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

    expect(history()).toEqual(['Info gallery Synchronizing "N"...', "Error gallery Synchronization failed: Network Error"]);
    expect(commandNames()).not.toContain("mark_gallery_synced");
    expect(ingestApi.uploadPicture).not.toHaveBeenCalled();
    expect(panelText()[0]).toBe("Sync failed");
    expect(screen.getByRole("button", { name: "Sync with cloud" })).toBeDisabled();
    await flush(2000);
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getByRole("button", { name: "Sync with cloud" })).toBeEnabled();
  });

  it("does nothing without a local root folder", async () => {
    useSettingsStore.setState({ settings: { initialized: true, localRootFolder: "" } });
    await openAndPublish(detail("G", []));
    expect(ingestApi.ingestGallery).not.toHaveBeenCalled();
    expect(screen.queryByRole("status")).toBeNull();
  });
});

describe("route and selection", () => {
  it.each([
    ["/galleries/G", "local"],
    ["/galleries/G?src=server", "server"],
    ["/galleries/G?src=Server", "local"],
    ["/galleries/G?src=", "local"],
  ])("%s opens the %s gallery", async (address, source) => {
    serveGallery(detail("G", [], { name: "Local one" }));
    vi.mocked(serverApi.getGallery).mockResolvedValue({
      ...detail("G", [], { name: "Server one" }),
      source: "server",
      shouldSync: false,
    } as UiGalleryDetail);
    renderAt(address);
    await flush();
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent(source === "server" ? "Server one" : "Local one");
    expect(serverApi.getGallery).toHaveBeenCalledTimes(source === "server" ? 1 : 0);
  });

  it("does not show a gallery left selected from before", async () => {
    useGalleryStore.setState({ selectedGallery: { ...detail("OLD", [], { name: "Old one" }), source: "local" } });
    let fail!: (reason: unknown) => void;
    routeCommands({ get_gallery: () => new Promise((_, reject) => (fail = reject)) });
    renderAt("/galleries/G");
    await flush();
    expect(screen.getByText("Loading gallery...")).toBeInTheDocument();
    fail("Gallery not found: G");
    await flush();
    expect(screen.getByText("Gallery not found")).toBeInTheDocument();
    expect(screen.queryByText("Old one")).toBeNull();
  });

  it("shows a server gallery's state instead of the publish button, with server thumbnails", async () => {
    vi.mocked(serverApi.getGallery).mockResolvedValue({
      ...detail("S", [picture("S", 0, { thumbnailPath: "https://sb.test/api/Gallery/S/thumbnails/img0.jpg" })]),
      source: "server",
      shouldSync: true,
      cloudSyncError: "quota exceeded",
    } as UiGalleryDetail);
    renderAt("/galleries/S?src=server");
    await flush();
    expect(screen.queryByRole("button", { name: "Sync with cloud" })).toBeNull();
    expect(screen.getByText("Publication error")).toHaveAttribute("title", "quota exceeded");
    expect(screen.getByRole("img", { name: "img0.jpg" })).toHaveAttribute(
      "src",
      "https://sb.test/api/Gallery/S/thumbnails/img0.jpg",
    );
    expect(readFile).not.toHaveBeenCalled();
  });
});

describe("pictures", () => {
  it("imports the chosen files in order and ignores a cancelled chooser", async () => {
    const after = detail("G", [picture("G", 0)]);
    let current = detail("G", []);
    serveGallery(current, { upload_pictures: () => ((current = after), []), get_gallery: () => current });
    renderAt("/galleries/G");
    await flush();

    vi.mocked(openDialog).mockResolvedValueOnce(null);
    fireEvent.click(screen.getByRole("button", { name: "Add Photos" }));
    await flush();
    expect(commandNames()).not.toContain("upload_pictures");

    const files = ["/p/5.jpg", "/p/1.jpg", "/p/3.png", "/p/2.gif", "/p/4.webp"];
    vi.mocked(openDialog).mockResolvedValueOnce(files);
    fireEvent.click(screen.getByRole("button", { name: "Select Photos" }));
    await flush();

    expect(openDialog).toHaveBeenCalledWith({
      multiple: true,
      filters: [{ name: "Images", extensions: ["jpg", "jpeg", "png", "gif", "webp"] }],
    });
    expect(vi.mocked(invoke).mock.calls.find((c) => c[0] === "upload_pictures")?.[1]).toEqual({
      galleryId: "G",
      filePaths: files,
    });
    expect(screen.getAllByTestId("picture-card")).toHaveLength(1);
  });

  it("clears importing when the chooser fails", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    serveGallery(detail("G", []));
    renderAt("/galleries/G");
    await flush();
    vi.mocked(openDialog).mockRejectedValueOnce("dialog unavailable");
    fireEvent.click(screen.getByRole("button", { name: "Add Photos" }));
    await flush();
    expect(log).toHaveBeenCalledWith("Error selecting files:", "dialog unavailable");
    expect(screen.getByRole("button", { name: "Add Photos" })).toBeEnabled();
  });

  it("deletes a picture only on yes; a failed question counts as no", async () => {
    serveGallery(detail("G", [picture("G", 0)]), { delete_picture: () => true });
    renderAt("/galleries/G");
    await flush();

    vi.mocked(ask).mockResolvedValueOnce(false);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await flush();
    expect(ask).toHaveBeenCalledWith("Are you sure you want to delete this picture?", { title: "Delete", kind: "warning" });
    expect(commandNames()).not.toContain("delete_picture");

    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.mocked(ask).mockRejectedValueOnce("dialog unavailable");
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await flush();
    expect(log).toHaveBeenCalledWith("Error asking for confirmation:", "dialog unavailable");
    expect(commandNames()).not.toContain("delete_picture");

    vi.mocked(ask).mockResolvedValueOnce(true);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await flush();
    expect(vi.mocked(invoke).mock.calls.find((c) => c[0] === "delete_picture")?.[1]).toEqual({
      galleryId: "G",
      fileName: "img0.jpg",
    });
  });

  it("sets the cover and loses the synced fact after the re-read", async () => {
    let current = detail("G", [picture("G", 0)], { syncedToCloud: true });
    serveGallery(current, {
      get_gallery: () => current,
      set_gallery_thumbnail: () => ((current = { ...current, syncedToCloud: false }), true),
    });
    renderAt("/galleries/G");
    await flush();
    expect(screen.getByTestId("synced-fact")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Set Cover" }));
    await flush();
    expect(vi.mocked(invoke).mock.calls.find((c) => c[0] === "set_gallery_thumbnail")?.[1]).toEqual({
      galleryId: "G",
      pictureId: "G_0",
      picturePath: "thumbnails/img0.jpg",
    });
    expect(screen.queryByTestId("synced-fact")).toBeNull();
  });
});

describe("business card", () => {
  it("opens the card dialog for the gallery shown and closes it on Escape", async () => {
    // the card itself is drawn in the card's own tests
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    serveGallery(detail("G", [], { name: "Wedding", syncedToCloud: false }));
    renderAt("/galleries/G");
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Gallery business card" }));
    const dialog = screen.getByRole("dialog", { name: "Business card" });
    expect(dialog).toHaveTextContent("Wedding");
    expect(dialog).toHaveTextContent(/not published on Ketterby yet/);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
