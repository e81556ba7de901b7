import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../../test/bridge";
import { fakeDisk, useSelbrookeFake } from "../../../test/peers";
import { SERVER_URL_KEY, useServerUrlStore } from "../../settings/stores/serverUrlStore";
import { useSettingsStore } from "../../settings/stores/settingsStore";
import { seedGallery } from "../../../../../tests/fakes/selbrooke.mjs";
import type { GalleryRequest } from "../galleryModel";
import { SERVER_REFUSED_KEY, serverApi, serverBounds, toServerRequest, unwrapEnvelope } from "./serverApi";

const server = useSelbrookeFake();

function useServer(url: string, apiKey: string | null = "key-1") {
  useServerUrlStore.setState({ url });
  useSettingsStore.setState({ settings: { initialized: true, serverEndpoint: "", apiKey } });
}

const bounds = { ...serverBounds };
beforeEach(() => {
  localStorage.clear();
  useServer(server.url);
});
afterEach(() => {
  Object.assign(serverBounds, bounds);
});

const request: GalleryRequest = {
  name: "Wedding",
  description: "Anna & Ben",
  galleryDate: "2026-03-07",
  isPublic: false,
  password: "secret",
  shouldSync: true,
  defaultPicturePrice: 12.5,
};

describe("server address", () => {
  it("stores a typed address without blanks and trailing slashes", () => {
    useServerUrlStore.getState().setUrl("  http://nas.local:8080/sb//  ");
    expect(useServerUrlStore.getState().url).toBe("http://nas.local:8080/sb");
    expect(localStorage.getItem(SERVER_URL_KEY)).toBe("http://nas.local:8080/sb");
  });

  it("only blanks remove the stored address", () => {
    useServerUrlStore.getState().setUrl("http://nas.local");
    useServerUrlStore.getState().setUrl("   ");
    expect(useServerUrlStore.getState().url).toBe("");
    expect(localStorage.getItem(SERVER_URL_KEY)).toBeNull();
  });

  it("starts from the stored address", async () => {
    localStorage.setItem(SERVER_URL_KEY, "http://stored.example:1");
    vi.resetModules();
    const fresh = await import("../../settings/stores/serverUrlStore");
    expect(fresh.useServerUrlStore.getState().url).toBe("http://stored.example:1");
  });
});

describe("unwrapEnvelope", () => {
  it.each([
    ["success with data null", { success: true, data: null }, { value: null }],
    ["success with data", { success: true, data: [1] }, { value: [1] }],
    ["success without data", { success: true }, { error: "Selbrooke request failed" }],
    ["success not exactly true", { success: "true", data: 1 }, { error: "Selbrooke request failed" }],
    ["failure with an error text", { success: false, error: "Name taken" }, { error: "Name taken" }],
    ["failure with an empty error text", { success: false, error: "" }, { error: "" }],
    ["failure with an error object", { success: false, error: { message: "Disk full" } }, { error: "Disk full" }],
    [
      "failure with a null message",
      { success: false, error: { message: null } },
      { error: "Selbrooke request failed" },
    ],
    ["failure without error", { success: false }, { error: "Selbrooke request failed" }],
    ["a text page", "<html>proxy</html>", { error: "Selbrooke request failed" }],
    ["an empty reply", "", { error: "Selbrooke request failed" }],
    ["null", null, { error: "Selbrooke request failed" }],
  ])("%s", (_name, body, expected) => {
    if ("value" in expected) expect(unwrapEnvelope(body)).toEqual(expected.value);
    else expect(() => unwrapEnvelope(body)).toThrow(new Error(expected.error));
  });
});

describe("failures over HTTP", () => {
  it.each([
    [
      "500 with an envelope error text",
      { status: 500, body: { success: false, error: "Database locked" } },
      "Database locked",
    ],
    [
      "500 with an error object",
      { status: 500, body: { success: false, error: { message: "Out of space" } } },
      "Out of space",
    ],
    ["500 with an empty body", { status: 500 }, "Selbrooke error 500"],
    ["502 with a text page", { status: 502, body: "Bad gateway" }, "Selbrooke error 502"],
    ["401 with an error text", { status: 401, body: { success: false, error: "Unknown key" } }, SERVER_REFUSED_KEY],
    ["200 that is no success", { status: 200, body: { success: false, error: "Not allowed" } }, "Not allowed"],
  ])("%s", async (_name, rule, expected) => {
    server.fail(rule);
    await expect(serverApi.listGalleries()).rejects.toThrow(new Error(expected));
  });

  const url = () => server.url;
  it.each([
    ["test", () => serverApi.test()],
    ["listGalleries", () => serverApi.listGalleries()],
    ["getGallery", () => serverApi.getGallery("g1")],
    ["createGallery", () => serverApi.createGallery(request)],
    ["updateGallery", () => serverApi.updateGallery("g1", request)],
    ["deleteGallery", () => serverApi.deleteGallery("g1")],
    ["deletePicture", () => serverApi.deletePicture("g1", "p1")],
    ["setThumbnail", () => serverApi.setThumbnail("g1", "p1")],
  ])("%s with the server switched off names the current address", async (_name, call) => {
    const address = url();
    await server.stop();
    await expect(call()).rejects.toThrow(new Error(`The Selbrooke at ${address} is not reachable.`));
  });

  it("a server that does not answer in time counts as not reachable", async () => {
    serverBounds.requestMs = 150;
    server.fail({ hang: true });
    await expect(serverApi.test()).rejects.toThrow(new Error(`The Selbrooke at ${server.url} is not reachable.`));
  });
});

describe("requests", () => {
  it("carry ApiKey only when a key is set and never X-Client", async () => {
    await serverApi.test();
    useServer(server.url, "");
    await serverApi.test();
    const [withKey, noKey] = server.requests.map((r) => r.headers);
    expect(withKey.apikey).toBe("key-1");
    expect(noKey.apikey).toBeUndefined();
    expect(withKey["x-client"]).toBeUndefined();
  });

  it("escape path parameters as URI components", async () => {
    const ignore = () => undefined;
    await serverApi.deletePicture("a b/ü", "p'1!(x)*~").catch(ignore);
    await serverApi.setThumbnail("a b/ü", "#?").catch(ignore);
    expect(server.requests.map((r) => r.path)).toEqual([
      "/api/Gallery/a%20b%2F%C3%BC/pictures/p'1!(x)*~",
      "/api/Gallery/a%20b%2F%C3%BC/thumbnail/%23%3F",
    ]);
  });

  it("create sends the server's body, update without an empty password", async () => {
    const created = await serverApi.createGallery(request);
    await serverApi.updateGallery(created.id, {
      ...request,
      password: "",
      description: undefined,
      defaultPicturePrice: NaN,
    });
    const [create, update] = server.requests;
    expect(create.method).toBe("POST");
    expect(Object.entries(create.json as object)).toEqual([
      ["name", "Wedding"],
      ["description", "Anna & Ben"],
      ["galleryDate", "2026-03-07"],
      ["isPublic", false],
      ["password", "secret"],
      ["defaultPicturePrice", 12.5],
      ["publishToCloud", true],
    ]);
    expect(update.method).toBe("PUT");
    expect(update.path).toBe(`/api/Gallery/${created.id}`);
    expect(update.json).toEqual({
      name: "Wedding",
      galleryDate: "2026-03-07",
      isPublic: false,
      defaultPicturePrice: null,
      publishToCloud: true,
    });
  });

  it("toServerRequest leaves out what the request does not have", () => {
    expect(toServerRequest({ name: "N", isPublic: true, shouldSync: false, defaultPicturePrice: 0 })).toEqual({
      name: "N",
      isPublic: true,
      defaultPicturePrice: 0,
      publishToCloud: false,
    });
  });
});

describe("mappers", () => {
  it("list: id from galleryId, server source, shouldSync and cover address", async () => {
    seedGallery(server, {
      galleryId: "g1",
      id: 99,
      publishToCloud: true,
      thumbnailUrl: "/api/Gallery/g1/thumbnails/c.jpg",
    });
    seedGallery(server, { galleryId: "g2", publishToCloud: undefined, thumbnailUrl: null, extra: "kept" });
    const [one, two] = await serverApi.listGalleries();
    expect(one).toMatchObject({ id: "g1", galleryId: "g1", source: "server", shouldSync: true });
    expect(one.thumbnailUrl).toBe(`${server.url}/api/Gallery/g1/thumbnails/c.jpg`);
    expect(two).toMatchObject({ id: "g2", shouldSync: false, extra: "kept" });
    expect("thumbnailUrl" in two).toBe(false);
  });

  it("detail: picture thumbnails become addresses on the server", async () => {
    seedGallery(server, {
      galleryId: "g 1",
      pictures: [
        {
          id: "p1",
          originalFileName: "my photo.jpg",
          price: null,
          syncedToCloud: false,
          thumbnailPath: "C:\\data\\thumbs\\my photo.jpg",
        },
        { id: "p2", originalFileName: "b.jpg", price: 3, syncedToCloud: true, thumbnailPath: "thumbnails/b.jpg" },
      ],
    });
    const detail = await serverApi.getGallery("g 1");
    expect(detail.id).toBe("g 1");
    expect(detail.pictures.map((p) => p.thumbnailPath)).toEqual([
      `${server.url}/api/Gallery/g%201/thumbnails/my%20photo.jpg`,
      `${server.url}/api/Gallery/g%201/thumbnails/b.jpg`,
    ]);
    expect(detail.pictures[1]).toMatchObject({ id: "p2", price: 3, syncedToCloud: true });
  });
});

describe("uploadPictures", () => {
  const paths = ["/p/1.jpg", "/p/2.jpg", "C:\\p\\3 c.jpg", "/p/4.jpg", "/p/5.jpg", "/p/6.jpg", "/p/7.jpg"];
  const disk = Object.fromEntries(paths.map((p, i) => [p, [i + 1, i + 1]]));

  it("sends seven files in three requests of three, three and one, in order", async () => {
    installFakeBridge(fakeDisk(disk));
    const id = seedGallery(server).galleryId;
    await serverApi.uploadPictures(id, paths);
    expect(server.requests.map((r) => r.path)).toEqual(Array(3).fill(`/api/Gallery/${id}/upload`));
    const groups = server.requests.map((r) => r.parts!.map((p) => [p.name, p.filename, [...p.data]]));
    expect(groups).toEqual([
      [
        ["files", "1.jpg", [1, 1]],
        ["files", "2.jpg", [2, 2]],
        ["files", "3 c.jpg", [3, 3]],
      ],
      [
        ["files", "4.jpg", [4, 4]],
        ["files", "5.jpg", [5, 5]],
        ["files", "6.jpg", [6, 6]],
      ],
      [["files", "7.jpg", [7, 7]]],
    ]);
    expect(server.requests[0].headers["content-type"]).toMatch(/^multipart\/form-data; boundary=/);
  });

  it("an empty list makes no request", async () => {
    await serverApi.uploadPictures("g1", []);
    expect(server.requests).toEqual([]);
  });

  it("a file that cannot be read ends it with the file service's text; earlier groups stay sent", async () => {
    const { ["/p/5.jpg"]: _gone, ...rest } = disk;
    installFakeBridge(fakeDisk(rest));
    const id = seedGallery(server).galleryId;
    const failure = await serverApi.uploadPictures(id, paths).catch((e: unknown) => e);
    expect(failure).toBe("failed to open file at path: /p/5.jpg with error: No such file or directory (os error 2)");
    expect(server.requests).toHaveLength(1);
    expect(server.state.galleries[0].pictures).toHaveLength(3);
  });

  it("has no time-out", async () => {
    serverBounds.requestMs = 100;
    installFakeBridge(fakeDisk(disk));
    const id = seedGallery(server).galleryId;
    server.fail({ path: "/api/Gallery/*", delayMs: 300 });
    await expect(serverApi.uploadPictures(id, paths.slice(0, 1))).resolves.toBeUndefined();
  });
});
