import { beforeEach, describe, expect, it, vi } from "vitest";
import { serverApi } from "../api/serverApi";
import { useServerUrlStore } from "../../settings/stores/serverUrlStore";
import { failedImportName, useGalleryStore, type UiGallery, type UiGalleryDetail } from "./galleryStore";
import { installFakeBridge, type FakeBridge, type Handler } from "../../../test/bridge";
import { detail, gallery, picture } from "../../../test/galleryFixtures";

vi.mock("../api/serverApi", () => ({
  serverApi: {
    listGalleries: vi.fn(),
    getGallery: vi.fn(),
    createGallery: vi.fn(),
    updateGallery: vi.fn(),
    deleteGallery: vi.fn(),
    uploadPictures: vi.fn(),
    deletePicture: vi.fn(),
    setThumbnail: vi.fn(),
  },
  setServerConnection: vi.fn(),
}));

const NO_ROOT = "Local root folder not configured. Please set it in Settings.";
const store = () => useGalleryStore.getState();
// Server records as serverApi maps them.
const server = (g: UiGallery) =>
  ({ ...g, source: "server", thumbnailUrl: undefined, shouldSync: false }) as UiGalleryDetail;

let bridge: FakeBridge;
const serve = (handlers: Record<string, (args: Record<string, unknown>) => unknown>) => {
  bridge = installFakeBridge(handlers as Record<string, Handler>);
};
const commandNames = () => bridge.calls.map((c) => c.cmd);

beforeEach(() => {
  serve({});
  for (const fn of Object.values(serverApi)) vi.mocked(fn).mockReset();
});

describe("fetchGalleries", () => {
  const local = [gallery("L1", { createdAt: "2024-01-01T00:00:00+00:00" })];
  const remote = [server(gallery("S1", { createdAt: "2024-02-01T00:00:00+00:00" }))];

  it.each([
    {
      name: "no server address: only local, no server request",
      url: "",
      local: () => local,
      remote: () => remote,
      ids: ["L1"],
      error: null,
      serverError: null,
    },
    {
      name: "server fails, local answers",
      url: "http://sb.test",
      local: () => local,
      remote: () => Promise.reject(new Error("Selbrooke error 500")),
      ids: ["L1"],
      error: null,
      serverError: "Selbrooke error 500",
    },
    {
      name: "no local root folder, server answers",
      url: "http://sb.test",
      local: () => {
        throw NO_ROOT;
      },
      remote: () => remote,
      ids: ["S1"],
      error: NO_ROOT,
      serverError: null,
    },
    {
      name: "both fail",
      url: "http://sb.test",
      local: () => {
        throw NO_ROOT;
      },
      remote: () => Promise.reject(new Error("The Selbrooke at http://sb.test is not reachable.")),
      ids: [],
      error: NO_ROOT,
      serverError: "The Selbrooke at http://sb.test is not reachable.",
    },
  ])("$name", async (c) => {
    useServerUrlStore.setState({ url: c.url });
    useGalleryStore.setState({ galleries: [gallery("OLD")] });
    serve({ get_galleries: c.local });
    vi.mocked(serverApi.listGalleries).mockImplementation(async () => c.remote());

    await store().fetchGalleries();

    expect(store().galleries.map((g) => g.id)).toEqual(c.ids);
    expect(store().error).toBe(c.error);
    expect(store().serverError).toBe(c.serverError);
    expect(store().loading).toBe(false);
    expect(serverApi.listGalleries).toHaveBeenCalledTimes(c.url ? 1 : 0);
  });

  it("sorts by instant, newest first, keeping merge order for equal instants", async () => {
    useServerUrlStore.setState({ url: "http://sb.test" });
    serve({
      get_galleries: () => [
        gallery("early", { createdAt: "2024-05-01T12:00:00+02:00" }), // 10:00 UTC
        gallery("tieLocal", { createdAt: "2024-05-01T11:00:00+00:00" }),
      ],
    });
    vi.mocked(serverApi.listGalleries).mockResolvedValue([
      server(gallery("tieServer", { createdAt: "2024-05-01T11:00:00.000Z" })),
      server(gallery("late", { createdAt: "2024-05-02T00:00:00+00:00" })),
    ]);

    await store().fetchGalleries();

    expect(store().galleries.map((g) => `${g.source}:${g.id}`)).toEqual([
      "server:late",
      "local:tieLocal",
      "server:tieServer",
      "local:early",
    ]);
  });
});

describe("create, update, delete", () => {
  it("puts a created gallery first until the next fetch sorts it in", async () => {
    const older = gallery("new", { createdAt: "2020-01-01T00:00:00+00:00" });
    serve({
      get_galleries: () => [gallery("A", { createdAt: "2024-01-01T00:00:00+00:00" }), older],
      create_gallery: () => older,
    });
    useGalleryStore.setState({ galleries: [gallery("A")] });

    const created = await store().createGallery({
      name: "x",
      isPublic: true,
      shouldSync: false,
      defaultPicturePrice: 0,
    });

    expect(created).toMatchObject({ id: "new", source: "local" });
    expect(store().galleries.map((g) => g.id)).toEqual(["new", "A"]);
    await store().fetchGalleries();
    expect(store().galleries.map((g) => g.id)).toEqual(["A", "new"]);
  });

  it("answers null and keeps the text when creation fails", async () => {
    serve({
      create_gallery: () => {
        throw NO_ROOT;
      },
    });
    const created = await store().createGallery({
      name: "x",
      isPublic: true,
      shouldSync: false,
      defaultPicturePrice: 0,
    });
    expect(created).toBeNull();
    expect(store().error).toBe(NO_ROOT);
    expect(store().loading).toBe(false);
  });

  it("updates and deletes only the gallery of the named source", async () => {
    const twin = server(gallery("G", { name: "server twin" }));
    useGalleryStore.setState({ galleries: [gallery("G", { source: "local" }), twin] });
    serve({
      update_gallery: (args) => gallery(args.id as string, { name: "renamed" }),
      delete_gallery: () => true,
    });
    const request = { name: "renamed", isPublic: true, shouldSync: false, defaultPicturePrice: 0 };

    await store().updateGallery("G", request);
    expect(store().galleries.map((g) => `${g.source}:${g.name}`)).toEqual(["local:renamed", "server:server twin"]);

    await store().deleteGallery("G");
    expect(store().galleries).toEqual([twin]);
  });

  it("re-reads the selected gallery only when it is the one updated", async () => {
    const request = { name: "n", isPublic: true, shouldSync: false, defaultPicturePrice: 5 };
    serve({
      update_gallery: (args) => gallery(args.id as string),
      get_gallery: (args) => detail(args.id as string, [picture(args.id as string, 0, { price: 5 })]),
    });
    useGalleryStore.setState({ selectedGallery: { ...detail("SEL", []), source: "local" } });

    await store().updateGallery("OTHER", request);
    expect(commandNames()).toEqual(["update_gallery"]);
    expect(store().selectedGallery?.pictures).toEqual([]);

    await store().updateGallery("SEL", request);
    expect(commandNames()).toEqual(["update_gallery", "update_gallery", "get_gallery"]);
    expect(store().selectedGallery?.pictures[0].price).toBe(5);
    expect(store().loading).toBe(false);
  });
});

describe("fetchGallery", () => {
  it("keeps the gallery asked for last when an earlier read answers after it", async () => {
    let answerSlow!: () => void;
    vi.mocked(serverApi.getGallery).mockImplementation(
      () => new Promise((resolve) => (answerSlow = () => resolve(server(detail("SLOW", []))))),
    );
    serve({ get_gallery: ({ id }) => detail(String(id), []) });

    const slow = store().fetchGallery("SLOW", "server");
    await store().fetchGallery("FAST");
    expect(store().selectedGallery?.id).toBe("FAST");
    expect(store().loading).toBe(false);

    answerSlow();
    await slow;
    expect(store().selectedGallery?.id).toBe("FAST");
    expect(store().loading).toBe(false);
  });
});

describe("picture actions", () => {
  it("re-reads the gallery after a change and keeps the old selection when that read fails", async () => {
    const before = { ...detail("G", []), source: "local" as const };
    useGalleryStore.setState({ selectedGallery: before });
    serve({
      upload_pictures: () => [],
      get_gallery: () => {
        throw "Gallery not found: G";
      },
    });

    await store().uploadPictures("G", ["/p/a.jpg", "/p/b.jpg"]);

    expect([bridge.calls[0].cmd, bridge.calls[0].args]).toEqual([
      "upload_pictures",
      { galleryId: "G", filePaths: ["/p/a.jpg", "/p/b.jpg"] },
    ]);
    expect(commandNames()).toEqual(["upload_pictures", "get_gallery"]);
    expect(store().selectedGallery).toBe(before);
    expect(store().error).toBe("Gallery not found: G");
    expect(store().loading).toBe(false);
  });

  it.each([
    [
      "an import that stopped part way",
      "upload_pictures",
      () => store().uploadPictures("G", ["/p/a.jpg", "/p/abîmée.jpg", "/p/b.jpg"]),
    ],
    ["a cover change", "set_gallery_thumbnail", () => store().setGalleryThumbnail("G", "G_0", "thumbnails/x.jpg")],
    ["a picture deletion", "delete_picture", () => store().deletePicture("G", "img0.jpg")],
  ])("reads the gallery again after %s failed, keeping the failure's text", async (_label, cmd, act) => {
    // what the failed call left in the folder shows after the re-read
    const after = detail("G", [picture("G", 0)]);
    useGalleryStore.setState({ selectedGallery: { ...detail("G", []), source: "local" } });
    serve({
      [cmd]: () => {
        throw "Thumbnail generation failed: /p/abîmée.jpg: not a known file format";
      },
      get_gallery: () => after,
    });
    await act();
    expect(commandNames()).toEqual([cmd, "get_gallery"]);
    expect(store().selectedGallery?.pictures).toEqual(after.pictures);
    expect(store().error).toBe("Thumbnail generation failed: /p/abîmée.jpg: not a known file format");
    expect(store().loading).toBe(false);
  });

  it("fails a server deletion of an unknown file name without a request", async () => {
    useGalleryStore.setState({ selectedGallery: { ...detail("S", [picture("S", 0)]), source: "server" } });

    await store().deletePicture("S", "missing.jpg", "server");

    expect(store().error).toBe("Picture missing.jpg not found");
    expect(serverApi.deletePicture).not.toHaveBeenCalled();
  });

  it("deletes a server picture by its id", async () => {
    useGalleryStore.setState({
      selectedGallery: { ...detail("S", [picture("S", 0), picture("S", 1)]), source: "server" },
    });
    vi.mocked(serverApi.deletePicture).mockResolvedValue(undefined);
    vi.mocked(serverApi.getGallery).mockResolvedValue(server(detail("S", [picture("S", 0)])));

    await store().deletePicture("S", "img1.jpg", "server");

    expect(serverApi.deletePicture).toHaveBeenCalledWith("S", "S_1");
    expect(store().selectedGallery?.pictures).toHaveLength(1);
    expect(bridge.calls).toEqual([]);
  });
});

describe("the client of each source", () => {
  const request = { name: "n", isPublic: true, shouldSync: false, defaultPicturePrice: null };
  const shown = (source: "local" | "server") => ({ ...detail("G", [picture("G", 0)]), source });
  type ServerOp = keyof typeof serverApi;
  it.each<{
    action: string;
    act: (source: "local" | "server") => Promise<unknown>;
    local: [string, Record<string, unknown>];
    server: [ServerOp, unknown[]];
  }>([
    {
      action: "fetchGallery",
      act: (s) => store().fetchGallery("G", s),
      local: ["get_gallery", { id: "G" }],
      server: ["getGallery", ["G"]],
    },
    {
      action: "createGallery",
      act: (s) => store().createGallery(request, s),
      local: ["create_gallery", { request }],
      server: ["createGallery", [request]],
    },
    {
      action: "updateGallery",
      act: (s) => store().updateGallery("G", request, s),
      local: ["update_gallery", { id: "G", request }],
      server: ["updateGallery", ["G", request]],
    },
    {
      action: "deleteGallery",
      act: (s) => store().deleteGallery("G", s),
      local: ["delete_gallery", { id: "G" }],
      server: ["deleteGallery", ["G"]],
    },
    {
      action: "uploadPictures",
      act: (s) => store().uploadPictures("G", ["/p/a.jpg"], s),
      local: ["upload_pictures", { galleryId: "G", filePaths: ["/p/a.jpg"] }],
      server: ["uploadPictures", ["G", ["/p/a.jpg"]]],
    },
    {
      action: "deletePicture",
      act: (s) => store().deletePicture("G", "img0.jpg", s),
      local: ["delete_picture", { galleryId: "G", fileName: "img0.jpg" }],
      server: ["deletePicture", ["G", "G_0"]],
    },
    {
      action: "setGalleryThumbnail",
      act: (s) => store().setGalleryThumbnail("G", "G_0", "thumbnails/img0.jpg", s),
      local: ["set_gallery_thumbnail", { galleryId: "G", pictureId: "G_0", picturePath: "thumbnails/img0.jpg" }],
      server: ["setThumbnail", ["G", "G_0"]],
    },
  ])("$action goes to the commands for a local gallery and to the server for a server one", async (c) => {
    serve({
      [c.local[0]]: () => null,
      get_gallery: () => detail("G", [picture("G", 0)]),
      create_gallery: () => gallery("G"),
      update_gallery: () => gallery("G"),
    });
    useGalleryStore.setState({ selectedGallery: shown("local") });
    await c.act("local");
    expect(store().error).toBeNull();
    expect([bridge.calls[0].cmd, bridge.calls[0].args]).toEqual(c.local);
    for (const fn of Object.values(serverApi)) expect(fn).not.toHaveBeenCalled();

    serve({});
    vi.mocked(serverApi.getGallery).mockResolvedValue(shown("server"));
    vi.mocked(serverApi.createGallery).mockResolvedValue(server(gallery("G")));
    vi.mocked(serverApi.updateGallery).mockResolvedValue(server(gallery("G")));
    useGalleryStore.setState({ selectedGallery: shown("server") });
    await c.act("server");
    expect(store().error).toBeNull();
    expect(serverApi[c.server[0]]).toHaveBeenCalledWith(...c.server[1]);
    expect(bridge.calls).toEqual([]);
  });

  it("keeps a failed server upload's text as the server gave it", async () => {
    // the first group arrived: the re-read shows it, yet the server's text is not about one file
    useGalleryStore.setState({ selectedGallery: { ...detail("S", []), source: "server" } });
    vi.mocked(serverApi.uploadPictures).mockRejectedValue(new Error("Selbrooke error 500"));
    vi.mocked(serverApi.getGallery).mockResolvedValue(
      server(detail("S", [picture("S", 0, { originalFileName: "a.jpg" })])),
    );

    await store().uploadPictures("S", ["/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg"], "server");

    expect(store().error).toBe("Selbrooke error 500");
  });
});

describe("publication marks", () => {
  it("leaves the record and error alone when marking the gallery fails", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    useGalleryStore.setState({ galleries: [gallery("G", { source: "local" })], error: "earlier" });
    serve({
      mark_gallery_synced: () => {
        throw "Failed to write metadata: disk full";
      },
    });

    await store().markGallerySynced("G");

    expect(store().galleries[0].syncedToCloud).toBe(false);
    expect(store().error).toBe("earlier");
    expect(log).toHaveBeenCalledWith("Failed to mark gallery synced", "Failed to write metadata: disk full");
  });

  it("marks the local entry and the selection, not a server twin", async () => {
    const twin = server(gallery("G"));
    useGalleryStore.setState({
      galleries: [gallery("G", { source: "local" }), twin],
      selectedGallery: { ...detail("G", []), source: "local" },
    });
    serve({ mark_gallery_synced: () => true });

    await store().markGallerySynced("G");

    expect(store().galleries.map((g) => g.syncedToCloud)).toEqual([true, false]);
    expect(store().selectedGallery?.syncedToCloud).toBe(true);
  });

  it("marks a picture of the selection named by its galleryId", async () => {
    useGalleryStore.setState({
      selectedGallery: {
        ...detail("key", [picture("key", 0), picture("key", 1)], { galleryId: "folderId" }),
        source: "local",
      },
    });
    serve({ mark_picture_synced: () => true });

    await store().markPictureSynced("folderId", "img1.jpg");

    expect(store().selectedGallery?.pictures.map((p) => p.syncedToCloud)).toEqual([false, true]);
  });
});

describe("the file a failed import stopped at", () => {
  const chosen = ["/p/a.jpg", "/p/abîmée.jpg", "/p/b.jpg"];
  it.each([
    [
      "a damaged picture keeps its original",
      "Thumbnail generation failed: x",
      [],
      ["a.jpg", "abîmée.jpg"],
      "abîmée.jpg",
    ],
    ["a copy that failed leaves the file out", "Failed to copy file: Permission denied", [], ["a.jpg"], "abîmée.jpg"],
    ["the first file already failing", "Failed to copy file: x", [], [], "a.jpg"],
    [
      "a name already in the gallery",
      "Failed to copy file: File exists",
      ["abîmée.jpg"],
      ["a.jpg", "abîmée.jpg"],
      "abîmée.jpg",
    ],
    [
      "a join error after two copies",
      "Task join error: x",
      ["old.jpg"],
      ["old.jpg", "a.jpg", "abîmée.jpg"],
      "abîmée.jpg",
    ],
    ["a folder that tells nothing", "Thumbnail generation failed: x", [], [], null],
  ])("%s", (_label, failure, before, after, expected) => {
    expect(failedImportName(failure, chosen, before, after)).toBe(expected);
  });

  it("names the second of two files of one name", () => {
    expect(failedImportName("Failed to copy file: File exists", ["/p/a.jpg", "/q/a.jpg"], [], ["a.jpg"])).toBe("a.jpg");
  });

  it("puts the name before the failure in the store's error", async () => {
    useGalleryStore.setState({ selectedGallery: { ...detail("G", []), source: "local" } });
    const after = detail("G", [
      picture("G", 0, { originalFileName: "a.jpg" }),
      picture("G", 1, { originalFileName: "abîmée.jpg" }),
    ]);
    serve({
      upload_pictures: () => {
        throw "Thumbnail generation failed: Failed to open image: VipsJpeg: Premature end of JPEG file";
      },
      get_gallery: () => after,
    });
    await store().uploadPictures("G", chosen);
    expect(store().error).toBe(
      "abîmée.jpg: Thumbnail generation failed: Failed to open image: VipsJpeg: Premature end of JPEG file",
    );
  });
});
