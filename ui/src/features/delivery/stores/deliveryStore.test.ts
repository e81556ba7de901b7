import { beforeEach, describe, expect, it, vi } from "vitest";
import type { DeliveryRequest } from "../../publishing/api/onlineClient";
import { installFakeBridge, type FakeBridge } from "../../../test/bridge";
import { fakeDisk, useOnlineFake } from "../../../test/peers";
import { NOT_A_REQUEST_LIST, NOT_PLAIN_NAME, useDeliveryStore } from "./deliveryStore";
import { useSettingsStore, type AppSettings } from "../../settings/stores/settingsStore";
import { useSyncLogStore } from "./syncLogStore";

const online = useOnlineFake();
const engine = () => useDeliveryStore.getState();
const messages = () =>
  useSyncLogStore
    .getState()
    .entries.map((e) => `${e.level} ${e.kind} ${e.message}`)
    .reverse();
const uploads = () => online.requests.filter((r) => r.method === "POST");

const ROOT = "/home/ann/Photos";
const req = (n: number, galleryId = "gal000000001", pictureFilename = `IMG_${n}.jpg`): DeliveryRequest => ({
  orderId: `o${n}`,
  orderItemId: `i${n}`,
  galleryId,
  pictureFilename,
});
const bytes = (n: number) => new Uint8Array(n).fill(7);

function settings(changes: Partial<AppSettings> = {}) {
  useSettingsStore.setState({
    settings: { initialized: true, apiKey: "key-1", localRootFolder: ROOT, serverEndpoint: online.url, ...changes },
  });
}

let bridge: FakeBridge;
function disk(files: Record<string, Uint8Array>, folders = [`${ROOT}/gal000000001`]) {
  bridge = installFakeBridge(fakeDisk(files, folders));
}

beforeEach(() => {
  localStorage.clear();
  settings();
  disk({});
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

describe("skipped calls", () => {
  it.each<[string, Partial<AppSettings>]>([
    ["no account key", { apiKey: null }],
    ["an empty account key", { apiKey: "" }],
    ["no root folder", { localRootFolder: null }],
    ["an empty root folder", { localRootFolder: "" }],
    ["settings not initialized", { initialized: false }],
  ])("%s: no request and lastRun unchanged", async (_name, changes) => {
    settings(changes);
    await engine().sync();
    expect(online.requests).toEqual([]);
    expect(engine().lastRun).toBeNull();
    expect(messages()).toEqual([]);
  });

  it("a call during a run returns at once; runs never overlap", async () => {
    online.fail({ path: "/api/Delivery/pending", hang: true, times: 1 });
    const first = engine().sync();
    await online.waitFor((r) => r.length === 1);
    expect(engine().running).toBe(true);
    await engine().sync();
    online.releaseHeld();
    await first;
    expect(online.requests).toHaveLength(1);
    expect(engine().running).toBe(false);
  });
});

describe("delivery", () => {
  it("uploads each original, records it with its size and empties pending", async () => {
    online.state.pending = [req(1), req(2), req(3)];
    disk({
      [`${ROOT}/gal000000001/originals/IMG_1.jpg`]: bytes(1536),
      [`${ROOT}/gal000000001/originals/IMG_2.jpg`]: bytes(511),
      [`${ROOT}/gal000000001/originals/IMG_3.jpg`]: bytes(2560),
    });
    const before = Date.now();
    await engine().sync();
    expect(uploads().map((r) => [r.path, r.parts![0].filename, r.parts![0].data.length])).toEqual([
      ["/api/Delivery/o1/items/i1", "IMG_1.jpg", 1536],
      ["/api/Delivery/o2/items/i2", "IMG_2.jpg", 511],
      ["/api/Delivery/o3/items/i3", "IMG_3.jpg", 2560],
    ]);
    expect(messages()).toEqual([
      "Info original Ketterby asks for 3 original file(s) of paid orders",
      "Info original Original IMG_1.jpg delivered for order o1 (2 KB)",
      "Info original Original IMG_2.jpg delivered for order o2 (0 KB)",
      "Info original Original IMG_3.jpg delivered for order o3 (3 KB)",
    ]);
    expect(useSyncLogStore.getState().entries[0].galleryId).toBe("gal000000001");
    expect(engine()).toMatchObject({ pending: [], failed: [], running: false, error: null });
    expect(engine().lastRun).toBeGreaterThanOrEqual(before);
  });

  it("a gallery without a folder here leaves pending without an entry, and comes back next run", async () => {
    online.state.pending = [req(1, "elsewhere001")];
    await engine().sync();
    expect(engine().pending).toEqual([]);
    expect(engine().failed).toEqual([]);
    expect(messages()).toEqual(["Info original Ketterby asks for 1 original file(s) of paid orders"]);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["plugin:fs|exists"]);
    await engine().sync();
    expect(online.requests.filter((r) => r.method === "GET")).toHaveLength(2);
    expect(messages()).toHaveLength(2);
  });

  it("a missing original fails with the file service's text and stays pending", async () => {
    online.state.pending = [req(1), req(2)];
    disk({ [`${ROOT}/gal000000001/originals/IMG_2.jpg`]: bytes(10) });
    await engine().sync();
    const reason = `failed to open file at path: ${ROOT}/gal000000001/originals/IMG_1.jpg with error: No such file or directory (os error 2)`;
    expect(engine().failed).toEqual([{ request: req(1), reason }]);
    expect(engine().pending).toEqual([req(1)]);
    expect(messages()).toContain(`Error original Original IMG_1.jpg of order o1 not delivered: ${reason}`);
    expect(uploads()).toHaveLength(1);
    expect(console.error).toHaveBeenCalledWith("Original IMG_1.jpg of order o1 not delivered", reason);
  });

  it("a refused upload is a failure of that request", async () => {
    online.state.pending = [req(1)];
    disk({ [`${ROOT}/gal000000001/originals/IMG_1.jpg`]: bytes(10) });
    online.fail({ method: "POST", status: 413, body: "Too large" });
    await engine().sync();
    expect(engine().failed).toEqual([{ request: req(1), reason: "Request failed with status code 413" }]);
    expect(engine().pending).toEqual([req(1)]);
  });

  it.each([
    ["a file name with a slash", req(1, "gal000000001", "sub/IMG_1.jpg")],
    ["a file name with a backslash", req(1, "gal000000001", "..\\IMG_1.jpg")],
    ["the file name ..", req(1, "gal000000001", "..")],
    ["the file name .", req(1, "gal000000001", ".")],
    ["an empty file name", req(1, "gal000000001", "")],
    ["a gallery id ..", req(1, "..")],
    ["a gallery id with a slash", req(1, "gal/../../etc")],
  ])("%s fails without any file-service call", async (_name, request) => {
    online.state.pending = [request];
    await engine().sync();
    expect(bridge.calls).toEqual([]);
    expect(engine().failed).toEqual([{ request, reason: NOT_PLAIN_NAME }]);
    expect(engine().pending).toEqual([request]);
    expect(messages()).toContain(
      `Error original Original ${request.pictureFilename} of order o1 not delivered: ${NOT_PLAIN_NAME}`,
    );
  });

  it("a root folder whose name holds a backslash still joins with /, and the original is delivered", async () => {
    const root = "/home/ann/Photos\\2026";
    settings({ localRootFolder: root });
    online.state.pending = [req(1)];
    disk({ [`${root}/gal000000001/originals/IMG_1.jpg`]: bytes(3) }, [`${root}/gal000000001`]);
    await engine().sync();
    expect(bridge.calls.map((c) => (c.args as { path: string }).path)).toEqual([
      `${root}/gal000000001`,
      `${root}/gal000000001/originals/IMG_1.jpg`,
    ]);
    expect(uploads()).toHaveLength(1);
    expect(engine().pending).toEqual([]);
  });
});

describe("reachability", () => {
  it("three unreachable runs give one Warning; the next run that reaches it one Info", async () => {
    await online.stop();
    for (let i = 0; i < 3; i++) {
      await engine().sync();
      expect(engine().error).toBe("Network Error");
    }
    expect(messages()).toEqual(["Warning connection Ketterby is not reachable: Network Error"]);
    await online.start(online.port!);
    await engine().sync();
    expect(engine().error).toBeNull();
    expect(messages()).toEqual([
      "Warning connection Ketterby is not reachable: Network Error",
      "Info connection Ketterby is reachable again",
    ]);
  });

  it("a failed pending list keeps pending and failed of the run before", async () => {
    online.state.pending = [req(1)];
    await engine().sync();
    const { pending, failed } = engine();
    expect(failed).toHaveLength(1);
    online.fail({ status: 500, body: "Maintenance" });
    await engine().sync();
    expect(engine()).toMatchObject({ pending, failed, error: "Request failed with status code 500", running: false });
  });

  it("a pending reply that is not a list of requests counts as not reaching the service", async () => {
    online.state.pending = { items: [] } as never;
    await engine().sync();
    expect(engine().error).toBe(NOT_A_REQUEST_LIST);
    expect(engine().pending).toEqual([]);
  });

  it("error is null while a run is under way", async () => {
    useDeliveryStore.setState({ error: "Network Error" });
    online.fail({ path: "/api/Delivery/pending", hang: true, times: 1 });
    const run = engine().sync();
    await online.waitFor((r) => r.length === 1);
    expect(engine().error).toBeNull();
    online.releaseHeld();
    await run;
  });
});
