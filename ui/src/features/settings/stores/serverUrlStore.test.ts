import { beforeEach, describe, expect, it, vi } from "vitest";
import { SERVER_URL_KEY } from "./serverUrlStore";

// A fresh module reads the address anew, as a page load does.
async function freshStore() {
  vi.resetModules();
  return (await import("./serverUrlStore")).useServerUrlStore;
}

describe("server address storage", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    [" http://sb.test:8080// ", "http://sb.test:8080"],
    ["http://sb.test", "http://sb.test"],
    ["  ", null],
    ["", null],
  ])("stores %j as the bare text %j", async (typed, stored) => {
    localStorage.setItem(SERVER_URL_KEY, "http://old.test");
    const store = await freshStore();
    store.getState().setUrl(typed);
    expect(localStorage.getItem(SERVER_URL_KEY)).toBe(stored);
    expect(store.getState().url).toBe(stored ?? "");
  });

  it.each([
    ["http://sb.test", "http://sb.test"],
    [null, ""],
  ])("reads a stored %j back as %j", async (stored, url) => {
    if (stored !== null) localStorage.setItem(SERVER_URL_KEY, stored);
    expect((await freshStore()).getState().url).toBe(url);
    expect(localStorage.getItem(SERVER_URL_KEY)).toBe(stored);
  });
});
