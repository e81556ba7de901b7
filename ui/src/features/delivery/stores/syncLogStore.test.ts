import { beforeEach, describe, expect, it, vi } from "vitest";
import { SYNC_LOG_KEY, useSyncLogStore, type SyncLevel } from "./syncLogStore";

const log = () => useSyncLogStore.getState();
const stored = () => JSON.parse(localStorage.getItem(SYNC_LOG_KEY) ?? "null");

beforeEach(() => {
  localStorage.clear();
});

describe("add", () => {
  it("makes entries newest first, numbered, with the time in UTC, and stores them", () => {
    log().add("Info", "connection", "Ketterby is reachable again");
    log().add("Error", "original", "Original a.jpg of order 1 not delivered: gone", "g1");
    const [newest, oldest] = log().entries;
    expect(Object.keys(newest)).toEqual(["id", "at", "level", "kind", "message", "galleryId"]);
    expect(newest).toMatchObject({ id: 2, level: "Error", kind: "original", galleryId: "g1" });
    expect(newest.at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(oldest.id).toBe(1);
    expect("galleryId" in oldest).toBe(false);
    expect(stored()).toEqual(log().entries);
  });

  it("keeps the newest 300", () => {
    for (let i = 0; i < 301; i++) log().add("Info", "picture", `Thumbnail ${i}`);
    const { entries } = log();
    expect(entries).toHaveLength(300);
    expect(entries[0]).toMatchObject({ id: 301, message: "Thumbnail 300" });
    expect(entries[299]).toMatchObject({ id: 2, message: "Thumbnail 1" });
    expect(stored()).toHaveLength(300);
  });

  it.each<[string, [SyncLevel, string, string][], number]>([
    [
      "two identical Errors",
      [
        ["Error", "original", "X"],
        ["Error", "original", "X"],
      ],
      1,
    ],
    [
      "two identical Warnings of different kinds",
      [
        ["Warning", "connection", "X"],
        ["Warning", "gallery", "X"],
      ],
      1,
    ],
    [
      "two identical Infos",
      [
        ["Info", "original", "X"],
        ["Info", "original", "X"],
      ],
      2,
    ],
    [
      "an Error equal to the one before the newest",
      [
        ["Error", "original", "X"],
        ["Info", "original", "Y"],
        ["Error", "original", "X"],
      ],
      3,
    ],
    [
      "same message at another level",
      [
        ["Warning", "original", "X"],
        ["Error", "original", "X"],
      ],
      2,
    ],
  ])("%s", (_name, adds, count) => {
    for (const [level, kind, message] of adds) log().add(level, kind as "original", message);
    expect(log().entries).toHaveLength(count);
  });

  it("keeps the entry in memory when web storage cannot be written", () => {
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    log().add("Info", "gallery", "Publishing");
    expect(log().entries).toHaveLength(1);
    setItem.mockRestore();
  });
});

describe("clear", () => {
  it("empties the history; the next entry is number 1", () => {
    log().add("Info", "gallery", "A");
    log().add("Info", "gallery", "B");
    log().clear();
    expect(log().entries).toEqual([]);
    expect(localStorage.getItem(SYNC_LOG_KEY)).toBe("[]");
    log().add("Info", "gallery", "C");
    expect(log().entries[0].id).toBe(1);
  });
});

describe("stored form", () => {
  it("is the bare JSON list, newest first, read back by the next page", async () => {
    log().add("Info", "gallery", "A", "gal1");
    log().add("Warning", "connection", "B");
    const [b, a] = log().entries;
    expect(localStorage.getItem(SYNC_LOG_KEY)).toBe(JSON.stringify([b, a]));
    vi.resetModules();
    const fresh = await import("./syncLogStore");
    expect(fresh.useSyncLogStore.getState().entries).toEqual([b, a]);
  });
});

describe("loading at page start", () => {
  const entry = { id: 4, at: "2026-03-07T08:05:03.000Z", level: "Info", kind: "gallery", message: "M" };
  it.each([
    ["no stored history", null, []],
    ["a text that is not JSON", "[{oops", []],
    ["a value that is not a list", '{"id":1}', []],
    ["a stored list", JSON.stringify([entry]), [entry]],
    ["a list with a malformed item", JSON.stringify([entry, 7, { id: "x" }]), [entry]],
  ])("%s", async (_name, text, expected) => {
    if (text !== null) localStorage.setItem(SYNC_LOG_KEY, text);
    vi.resetModules();
    const fresh = await import("./syncLogStore");
    expect(fresh.useSyncLogStore.getState().entries).toEqual(expected);
  });

  it("a broken history is overwritten by the next entry", async () => {
    localStorage.setItem(SYNC_LOG_KEY, "not json");
    vi.resetModules();
    const fresh = await import("./syncLogStore");
    fresh.useSyncLogStore.getState().add("Warning", "connection", "W");
    expect(stored()).toHaveLength(1);
  });
});
