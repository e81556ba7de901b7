import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useSettingsStore } from "../../settings/stores/settingsStore";
import { text, useOnlineFake } from "../../../test/peers";
import { deliveryApi, formatsApi, httpErrorText, ingestApi, requestBounds } from "./onlineClient";

// DEFAULT_ENDPOINT points at a second fake so that the fall-back is observable.
const defaults = vi.hoisted(() => ({ url: "http://127.0.0.1:9" }));
vi.mock("../../../shared/config", () => ({
  get DEFAULT_ENDPOINT() {
    return defaults.url;
  },
}));

const online = useOnlineFake();
const fallback = useOnlineFake();

function settings(serverEndpoint: string | null, apiKey: string | null = "key-1") {
  useSettingsStore.setState({ settings: { initialized: true, serverEndpoint, apiKey } });
}

const bounds = { ...requestBounds };
beforeEach(() => {
  defaults.url = fallback.url;
  settings(online.url);
});
afterEach(() => {
  Object.assign(requestBounds, bounds);
});

describe("request address and headers", () => {
  it.each(["", "/", "//"])("endpoint ending in %j gives the same address", async (suffix) => {
    settings(online.url + suffix);
    await deliveryApi.getPending();
    expect(online.requests.map((r) => r.path)).toEqual(["/api/Delivery/pending"]);
  });

  it("keeps a path of the endpoint in front of the operation's path", async () => {
    settings(`${online.url}/shop/`);
    await formatsApi.getFormats();
    expect(online.requests[0].path).toBe("/shop/api/Ingest/formats");
  });

  it("falls back to the default endpoint when the setting is empty, also after another endpoint", async () => {
    await deliveryApi.getPending();
    settings("");
    await deliveryApi.getPending();
    settings(null);
    await deliveryApi.getPending();
    expect(online.requests).toHaveLength(1);
    expect(fallback.requests).toHaveLength(2);
  });

  it("sends ApiKey only when a key is set, X-Client always", async () => {
    await deliveryApi.getPending();
    settings(online.url, "");
    await deliveryApi.getPending();
    settings(online.url, null);
    await deliveryApi.getPending();
    const [withKey, emptyKey, noKey] = online.requests.map((r) => r.headers);
    expect(withKey.apikey).toBe("key-1");
    expect(emptyKey.apikey).toBeUndefined();
    expect(noKey.apikey).toBeUndefined();
    for (const h of [withKey, emptyKey, noKey]) expect(h["x-client"]).toBe("trevallion");
  });
});

describe("operations", () => {
  it("answers the pending list as the service gives it", async () => {
    online.state.pending = [{ orderId: 7, orderItemId: 70, galleryId: "g1", pictureFilename: "a.jpg" }];
    expect(await deliveryApi.getPending()).toEqual(online.state.pending);
  });

  it("uploads an original as one part `file` named after the picture", async () => {
    const bytes = new Uint8Array([0, 1, 2, 250, 255]);
    await deliveryApi.uploadOriginal(
      { orderId: "o-1", orderItemId: "i-9", galleryId: "g1", pictureFilename: "IMG 01.jpg" },
      bytes,
    );
    const [req] = online.requests;
    expect(req.method).toBe("POST");
    expect(req.path).toBe("/api/Delivery/o-1/items/i-9");
    expect(req.headers["content-type"]).toMatch(/^multipart\/form-data; boundary=/);
    expect(req.parts).toHaveLength(1);
    const [part] = req.parts!;
    expect(part).toMatchObject({ name: "file", filename: "IMG 01.jpg", contentType: "application/octet-stream" });
    expect([...part.data]).toEqual([...bytes]);
  });

  it("publishes a gallery as JSON and answers the reply", async () => {
    const body = {
      galleryId: "abcDEF123456",
      name: "Wedding",
      date: "2026-03-07",
      isPublic: true,
      defaultPicturePrice: null,
    };
    const reply = await ingestApi.ingestGallery(body);
    expect(reply.id).toBe("remote-1");
    expect(online.requests[0].json).toEqual(body);
    expect(Object.keys(online.requests[0].json as object)).not.toContain("thumbnail");
    expect(online.requests[0].headers["content-type"]).toMatch(/^application\/json/);
  });

  it.each([
    [null, 0],
    [0, 0],
    [12.5, 12.5],
  ])("sends a thumbnail and its description (price %j gives %j)", async (price, sent) => {
    const thumb = new Blob([new Uint8Array([9, 8, 7])], { type: "image/jpeg" });
    await ingestApi.uploadPicture("remote-1", "pic-1", "a.jpg", price, thumb);
    const [req] = online.requests;
    expect(req.path).toBe("/api/Ingest/gallery/remote-1/pic-1");
    expect(req.parts!.map((p) => p.name)).toEqual(["file", "ingestPictureDto"]);
    const [file, dto] = req.parts!;
    expect(file).toMatchObject({ filename: "blob", contentType: "image/jpeg" });
    expect([...file.data]).toEqual([9, 8, 7]);
    expect(dto.filename).toBeNull();
    expect(JSON.parse(text(dto.data))).toEqual({
      galleryId: "remote-1",
      pictureId: "pic-1",
      fileName: "a.jpg",
      price: sent,
    });
  });

  it("saves every format and answers the list the service keeps", async () => {
    const list = [
      { id: 3, name: "A4", price: 20, isDigital: false, sortOrder: 0 },
      { id: null, name: "Digital", price: 5, isDigital: true, sortOrder: 1 },
    ];
    const saved = await formatsApi.saveFormats(list);
    expect(online.requests[0].method).toBe("PUT");
    expect(online.requests[0].json).toEqual(list);
    expect(saved).toEqual([list[0], { ...list[1], id: 1 }]);
    expect(await formatsApi.getFormats()).toEqual(saved);
  });
});

describe("failures and httpErrorText", () => {
  it.each([
    ["a text body", 404, "Gallery not here", "404 Gallery not here"],
    ["a JSON body", 500, { title: "boom" }, "500"],
    ["an empty body", 503, undefined, "503"],
  ])("a reply with %s", async (_name, status, body, expected) => {
    online.fail({ status, body });
    const error = await deliveryApi.getPending().catch((e: unknown) => e);
    expect((error as Error).message).toBe(`Request failed with status code ${status}`);
    expect(httpErrorText(error)).toBe(expected);
  });

  it("a closed port gives the client's network error", async () => {
    await online.stop();
    const error = await deliveryApi.getPending().catch((e: unknown) => e);
    expect(httpErrorText(error)).toBe("Network Error");
  });

  it("a dropped connection gives the client's network error", async () => {
    online.fail({ drop: true });
    const error = await deliveryApi.getPending().catch((e: unknown) => e);
    expect(httpErrorText(error)).toBe("Network Error");
  });

  it("values that are no reply", () => {
    expect(httpErrorText(new Error("plain"))).toBe("plain");
    expect(httpErrorText("file not found")).toBe("file not found");
  });

  it("a service that never answers fails at the bound, like a request without reply", async () => {
    requestBounds.requestMs = 150;
    online.fail({ hang: true });
    const error = await deliveryApi.getPending().catch((e: unknown) => e);
    expect(httpErrorText(error)).toMatch(/timeout of 150ms exceeded/);
  });

  it("uploads get the longer bound", async () => {
    requestBounds.requestMs = 100;
    requestBounds.uploadMs = 120_000;
    online.fail({ path: "/api/Delivery/*", delayMs: 300 });
    await expect(
      deliveryApi.uploadOriginal(
        { orderId: 1, orderItemId: 2, galleryId: "g", pictureFilename: "a.jpg" },
        new Uint8Array(4),
      ),
    ).resolves.toBeUndefined();
  });
});
