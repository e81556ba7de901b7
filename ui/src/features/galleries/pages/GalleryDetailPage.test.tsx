import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { ask, openDialog } from "../../../shared/invoke";
import { ingestApi } from "../../publishing/api/onlineClient";
import { serverApi } from "../api/serverApi";
import { useGalleryStore, type UiGalleryDetail } from "../stores/galleryStore";
import { usePublishingStore } from "../../publishing/stores/publishingStore";
import { useSettingsStore } from "../../settings/stores/settingsStore";
import { useSyncLogStore } from "../../delivery/stores/syncLogStore";
import { fileReads, installFakeBridge, type FakeBridge, type Handler } from "../../../test/bridge";
import { detail, picture } from "../../../test/galleryFixtures";
import { DOUBLE_CLICK_MS } from "../../../shared/useSingleAction";
import GalleryDetailPage from "./GalleryDetailPage";

vi.mock("../../../shared/invoke", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../../shared/invoke")>()),
  openDialog: vi.fn(),
  ask: vi.fn(),
}));
vi.mock("../../publishing/api/onlineClient", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../publishing/api/onlineClient")>();
  return { ...actual, ingestApi: { ingestGallery: vi.fn(), uploadPicture: vi.fn() } };
});
vi.mock("../api/serverApi", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../api/serverApi")>();
  return { ...actual, serverApi: { ...actual.serverApi, getGallery: vi.fn() } };
});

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

type Read = (path: string) => Uint8Array | Promise<Uint8Array>;

let readFile: ReturnType<typeof vi.fn<Read>>;
let bridge: FakeBridge;

/** Answers the given commands; pictures are read through `readFile`. */
function serve(handlers: Record<string, Handler>) {
  bridge = installFakeBridge({
    ...fileReads((path) => readFile(path)),
    ...handlers,
  });
}

const commandNames = () => bridge.calls.map((c) => c.cmd);
const requestOf = (cmd: string) => bridge.callsOf(cmd)[0];

function serveGallery(g: UiGalleryDetail, extra: Record<string, Handler> = {}) {
  serve({
    get_gallery: () => g,
    mark_gallery_synced: () => true,
    mark_picture_synced: () => true,
    ...extra,
  });
}

const panelText = () => [
  screen.queryByTestId("publish-status")?.textContent ?? null,
  screen.queryByTestId("publish-progress")?.textContent ?? null,
];

beforeEach(() => {
  vi.useFakeTimers();
  usePublishingStore.setState({ runs: {} });
  useSettingsStore.setState({ settings: { initialized: true, localRootFolder: "/r" } });
  useSyncLogStore.setState({ entries: [] });
  for (const fn of [openDialog, ask, ingestApi.ingestGallery, ingestApi.uploadPicture, serverApi.getGallery]) {
    vi.mocked(fn).mockReset();
  }
  readFile = vi.fn<Read>(() => new Uint8Array([1]));
  serve({});
  URL.createObjectURL = vi.fn(() => "blob:x");
  URL.revokeObjectURL = vi.fn();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("publishing from the page", () => {
  it("shows the run's panel, keeps the button disabled, and starts one run for a double click", async () => {
    vi.mocked(ingestApi.ingestGallery).mockResolvedValue({ id: "r" });
    vi.mocked(ingestApi.uploadPicture).mockImplementation(() => new Promise<void>(() => {})); // held
    serveGallery(detail("G", [picture("G", 0), picture("G", 1)]));
    renderAt("/galleries/G");
    await flush();
    const publish = screen.getByRole("button", { name: "Sync with cloud" });
    // both clicks land before the page redraws
    act(() => {
      publish.click();
      publish.click();
    });
    await flush();
    expect(ingestApi.ingestGallery).toHaveBeenCalledTimes(1);
    expect(panelText()).toEqual(["Uploading picture 1/2...", "50%"]);
    expect(publish).toBeDisabled();
  });
  it("drops the rest of the double click once a run has ended", async () => {
    vi.mocked(ingestApi.ingestGallery).mockResolvedValue({ id: "r" });
    vi.mocked(openDialog).mockResolvedValue(null);
    serveGallery(detail("G", []));
    renderAt("/galleries/G");
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Sync with cloud" }), { detail: 1 });
    await flush(10_000);
    expect(screen.queryByTestId("publish-status")).toBeNull();

    // what stands under the pointer once the run's panel is gone; counted as a
    // second click by the platform, however late it comes
    fireEvent.click(screen.getByRole("button", { name: "Add Photos" }), { detail: 2 });
    await flush();
    expect(openDialog).not.toHaveBeenCalled();
    await flush(500);
    fireEvent.click(screen.getByRole("button", { name: "Add Photos" }), { detail: 1 });
    await flush();
    expect(openDialog).toHaveBeenCalledTimes(1);
  });
});

describe("publishing again", () => {
  it.each([
    { first: "refused", reply: () => Promise.reject(new Error("Network Error")), shown: "Sync failed", lasts: 2000 },
    {
      first: "published",
      reply: () => Promise.resolve({ id: "r" }),
      shown: "All pictures are up to date.",
      lasts: 1800,
    },
  ])("starts a second run for a click 100 ms after a $first one has ended", async ({ reply, shown, lasts }) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.mocked(ingestApi.ingestGallery).mockImplementationOnce(reply).mockResolvedValue({ id: "r" });
    serveGallery(detail("G", []));
    renderAt("/galleries/G");
    await flush();
    const publish = screen.getByRole("button", { name: "Sync with cloud" });
    fireEvent.click(publish, { detail: 1 });
    await flush();
    expect(panelText()[0]).toBe(shown);
    // the run shows its outcome, then gives the button back
    await flush(lasts);
    expect(screen.queryByTestId("publish-status")).toBeNull();
    expect(publish).toBeEnabled();

    await flush(100);
    fireEvent.click(publish, { detail: 1 });
    await flush();
    expect(ingestApi.ingestGallery).toHaveBeenCalledTimes(2);
    expect(screen.getByTestId("publish-status")).toBeInTheDocument();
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
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent(
      source === "server" ? "Server one" : "Local one",
    );
    expect(serverApi.getGallery).toHaveBeenCalledTimes(source === "server" ? 1 : 0);
  });

  it("does not show a gallery left selected from before", async () => {
    useGalleryStore.setState({ selectedGallery: { ...detail("OLD", [], { name: "Old one" }), source: "local" } });
    let fail!: (reason: unknown) => void;
    serve({ get_gallery: () => new Promise((_, reject) => (fail = reject)) });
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
    await flush(DOUBLE_CLICK_MS);
    expect(commandNames()).not.toContain("upload_pictures");

    const files = ["/p/5.jpg", "/p/1.jpg", "/p/3.png", "/p/2.gif", "/p/4.webp"];
    vi.mocked(openDialog).mockResolvedValueOnce(files);
    fireEvent.click(screen.getByRole("button", { name: "Select Photos" }));
    await flush();

    expect(openDialog).toHaveBeenCalledWith({
      multiple: true,
      filters: [{ name: "Images", extensions: ["jpg", "jpeg", "png", "gif", "webp"] }],
    });
    expect(requestOf("upload_pictures")).toEqual({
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
    expect(ask).toHaveBeenCalledWith("Are you sure you want to delete this picture?", {
      title: "Delete",
      kind: "warning",
    });
    expect(commandNames()).not.toContain("delete_picture");

    await flush(DOUBLE_CLICK_MS);
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.mocked(ask).mockRejectedValueOnce("dialog unavailable");
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await flush();
    expect(log).toHaveBeenCalledWith("Error asking for confirmation:", "dialog unavailable");
    expect(commandNames()).not.toContain("delete_picture");

    await flush(DOUBLE_CLICK_MS);
    vi.mocked(ask).mockResolvedValueOnce(true);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await flush();
    expect(requestOf("delete_picture")).toEqual({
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
    expect(requestOf("set_gallery_thumbnail")).toEqual({
      galleryId: "G",
      pictureId: "G_0",
      picturePath: "thumbnails/img0.jpg",
    });
    expect(screen.queryByTestId("synced-fact")).toBeNull();
  });
});

describe("one click, one effect, on the picture clicked", () => {
  // The gallery as the folder lists it: a deletion takes the picture out of the list.
  function serveFolder(count: number) {
    let names = Array.from({ length: count }, (_, i) => i);
    const current = () =>
      detail(
        "G",
        names.map((n) => picture("G", n)),
      );
    serveGallery(current(), {
      get_gallery: () => current(),
      delete_picture: (args) => {
        const { fileName } = args as { fileName: string };
        names = names.filter((n) => `img${n}.jpg` !== fileName);
        return true;
      },
      set_gallery_thumbnail: () => true,
    });
    return (name: string) => names.includes(Number(name.replace(/\D/g, "")));
  }
  const shownNames = () =>
    screen.getAllByTestId("picture-card").map((c) => c.querySelector("span[title]")?.textContent);
  const clickOnSecondCard = (label: string) => screen.getAllByRole("button", { name: label })[1].click();

  it.each([
    { label: "Delete", cmd: "delete_picture", gap: 0 },
    { label: "Delete", cmd: "delete_picture", gap: 100 },
    { label: "Set Cover", cmd: "set_gallery_thumbnail", gap: 0 },
    { label: "Set Cover", cmd: "set_gallery_thumbnail", gap: 100 },
  ])("a double click on $label, $gap ms apart and answered at once, acts once", async ({ label, cmd, gap }) => {
    serveFolder(4);
    vi.mocked(ask).mockResolvedValue(true);
    renderAt("/galleries/G");
    await flush();
    act(() => clickOnSecondCard(label));
    // the first click's work is done before the second when they are apart
    await flush(gap);
    act(() => clickOnSecondCard(label));
    await flush();
    expect(bridge.callsOf(cmd)).toHaveLength(1);
    expect(ask).toHaveBeenCalledTimes(label === "Delete" ? 1 : 0);
    const first = bridge.callsOf(cmd)[0] as Record<string, string>;
    expect(first.fileName ?? first.picturePath).toMatch(/img1\.jpg$/);

    // a click after the double-click time is a new one, on what the card shows now
    await flush(DOUBLE_CLICK_MS);
    const shown = shownNames()[1];
    act(() => clickOnSecondCard(label));
    await flush();
    expect(bridge.callsOf(cmd)).toHaveLength(2);
    const second = bridge.callsOf(cmd)[1] as Record<string, string>;
    expect(second.fileName ?? second.picturePath).toMatch(new RegExp(`${shown}$`));
  });

  it("asks one question at a time and deletes the picture clicked, though its card shows another by the answer", async () => {
    const listed = serveFolder(4);
    let reply!: (yes: boolean) => void;
    vi.mocked(ask).mockImplementation(() => new Promise((resolve) => (reply = resolve)));
    renderAt("/galleries/G");
    await flush();
    act(() => clickOnSecondCard("Delete"));
    await flush();
    // meanwhile the first picture goes (another action), and the clicked card now shows img2
    await act(async () => {
      await useGalleryStore.getState().deletePicture("G", "img0.jpg");
    });
    expect(shownNames()).toEqual(["img1.jpg", "img2.jpg", "img3.jpg"]);
    await flush(DOUBLE_CLICK_MS);
    act(() => clickOnSecondCard("Delete"));
    await flush();
    expect(ask).toHaveBeenCalledTimes(1);
    reply(true);
    await flush();
    expect(listed("img1.jpg")).toBe(false);
    expect(shownNames()).toEqual(["img2.jpg", "img3.jpg"]);
  });
});

describe("failures on the page", () => {
  it("after an import that stopped part way shows what was imported and why it stopped", async () => {
    const why = "Thumbnail generation failed: /p/abîmée.jpg: VipsJpeg: Premature end of JPEG file";
    let current = detail("G", []);
    serveGallery(current, {
      get_gallery: () => current,
      upload_pictures: () => {
        current = detail("G", [
          picture("G", 0, { originalFileName: "a.jpg" }),
          picture("G", 1, { originalFileName: "abîmée.jpg" }),
        ]);
        throw why;
      },
    });
    renderAt("/galleries/G");
    await flush();
    vi.mocked(openDialog).mockResolvedValueOnce(["/p/a.jpg", "/p/abîmée.jpg", "/p/b.jpg"]);
    fireEvent.click(screen.getByRole("button", { name: "Add Photos" }));
    await flush();
    expect(screen.getAllByTestId("picture-card")).toHaveLength(2);
    expect(screen.getByText("2 photos")).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent(`The last action failed: abîmée.jpg: ${why}`);
    expect(screen.getByRole("button", { name: "Add Photos" })).toBeEnabled();
  });

  it.each([
    ["Set Cover", "set_gallery_thumbnail", null],
    ["Delete", "delete_picture", true],
  ])("shows why %s failed", async (label, cmd, answer) => {
    serveGallery(detail("G", [picture("G", 0)]), {
      [cmd]: () => {
        throw "Failed to write metadata: No space left on device (os error 28)";
      },
    });
    if (answer !== null) vi.mocked(ask).mockResolvedValueOnce(answer);
    renderAt("/galleries/G");
    await flush();
    fireEvent.click(screen.getByRole("button", { name: label }));
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("No space left on device (os error 28)");
  });

  it("says why a gallery cannot be shown", async () => {
    serve({
      get_gallery: () => {
        throw "Failed to parse metadata: EOF while parsing a value at line 1 column 40";
      },
    });
    renderAt("/galleries/G");
    await flush();
    expect(screen.getByText("Gallery not found")).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent(
      "Failed to parse metadata: EOF while parsing a value at line 1 column 40",
    );
  });

  it("opens one file chooser for a double click on Add Photos", async () => {
    serveGallery(detail("G", []), { upload_pictures: () => [] });
    renderAt("/galleries/G");
    await flush();
    vi.mocked(openDialog).mockResolvedValue(["/p/a.jpg"]);
    const add = screen.getByRole("button", { name: "Add Photos" });
    // both clicks land before the page redraws
    act(() => {
      add.click();
      add.click();
    });
    await flush();
    expect(openDialog).toHaveBeenCalledTimes(1);
    expect(commandNames().filter((c) => c === "upload_pictures")).toHaveLength(1);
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
