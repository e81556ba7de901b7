import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/bridge";
import { errorText, exists, invoke, readFile, writeFile } from "./invoke";

afterEach(() => {
  delete window.__TREVALLION_IPC_BASE__;
});

function stubFetch(response: () => Response) {
  const fetchMock = vi.fn(async (_input: RequestInfo | URL, _init?: RequestInit) => response());
  vi.stubGlobal("fetch", fetchMock);
  return fetchMock;
}

describe("invoke", () => {
  it("posts the arguments as JSON to the command's address and resolves the parsed answer", async () => {
    const fetchMock = stubFetch(() => Response.json({ initialized: true }));
    await expect(invoke("get_gallery", { id: "abc" })).resolves.toEqual({ initialized: true });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("/ipc/get_gallery");
    expect(init?.method).toBe("POST");
    expect(new Headers(init?.headers).get("Content-Type")).toBe("application/json");
    expect(JSON.parse(String(init?.body))).toEqual({ id: "abc" });
  });

  it("sends an empty object when a command takes no arguments, and encodes platform names", async () => {
    window.__TREVALLION_IPC_BASE__ = "http://127.0.0.1:9999";
    const fetchMock = stubFetch(() => Response.json(true));
    await invoke("plugin:fs|exists", { path: "/x" });
    await invoke("get_settings");
    expect(fetchMock.mock.calls[0][0]).toBe("http://127.0.0.1:9999/ipc/plugin%3Afs%7Cexists");
    expect(fetchMock.mock.calls[1][1]?.body).toBe("{}");
  });

  it.each([
    ["a command's error text", JSON.stringify("Gallery not found: abc"), "Gallery not found: abc"],
    ["an error value that is not a text", JSON.stringify({ code: 3 }), { code: 3 }],
    ["a body that is not JSON", "boom <b>", "boom <b>"],
  ])("rejects with %s exactly as the back end gave it", async (_name, body, expected) => {
    stubFetch(() => new Response(body, { status: 400, headers: { "Content-Type": "application/json" } }));
    const failure = await invoke("get_gallery", { id: "abc" }).catch((e: unknown) => e);
    expect(failure).toEqual(expected);
    expect(failure).not.toBeInstanceOf(Error);
    expect((failure as { message?: unknown }).message).toBeUndefined();
  });
});

describe("errorText", () => {
  it.each([
    [new Error("Network down"), "Network down"],
    [new TypeError("Failed to fetch"), "Failed to fetch"],
    ["Failed to read metadata: bad", "Failed to read metadata: bad"],
    [42, "42"],
    [null, "null"],
    [undefined, "undefined"],
    [{ message: "not an Error" }, "[object Object]"],
  ])("turns %o into %o", (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});

describe("file service", () => {
  it("writes raw bytes with the path percent-encoded in a header and no options", async () => {
    const bridge = installFakeBridge({ "plugin:fs|write_file": () => null });
    const bytes = new Uint8Array([0, 1, 2, 255]);
    await writeFile("/home/anne/Mes Photos/carte été.png", bytes);
    const [call] = bridge.calls;
    expect(call.cmd).toBe("plugin:fs|write_file");
    expect(call.headers.get("Content-Type")).toBe("application/octet-stream");
    expect(decodeURIComponent(call.headers.get("path")!)).toBe("/home/anne/Mes Photos/carte été.png");
    expect(call.headers.get("path")).not.toMatch(/[ é]/);
    expect(call.headers.has("options")).toBe(true);
    expect(() => JSON.parse(call.headers.get("options")!)).toThrow();
    expect(call.args).toBe(bytes);
  });

  it.each([
    ["raw bytes", () => new Uint8Array([7, 8, 9])],
    ["a list of byte values", () => [7, 8, 9]],
  ])("makes a byte array of a read answered as %s", async (_name, answer) => {
    const bridge = installFakeBridge({ "plugin:fs|read_file": answer });
    const data = await readFile("/r/g/originals/a.jpg");
    expect(data).toBeInstanceOf(Uint8Array);
    expect(Array.from(data)).toEqual([7, 8, 9]);
    expect(bridge.callsOf("plugin:fs|read_file")).toEqual([{ path: "/r/g/originals/a.jpg" }]);
  });

  it("refuses an address that is not a file address before sending", async () => {
    const bridge = installFakeBridge({ "plugin:fs|exists": () => true });
    await expect(exists(new URL("https://example.com/a.jpg"))).rejects.toBeTypeOf("string");
    await expect(exists(new URL("file:///tmp/a%20b.jpg"))).resolves.toBe(true);
    expect(bridge.callsOf("plugin:fs|exists")).toEqual([{ path: "/tmp/a b.jpg" }]);
  });
});
