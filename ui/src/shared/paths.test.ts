import { describe, expect, it } from "vitest";
import { joinPath, pathParts } from "./paths";

describe("joinPath", () => {
  it.each([
    ["/home/ann/Photos", ["abc123DEF456", "thumbnails", "a.jpg"], "/home/ann/Photos/abc123DEF456/thumbnails/a.jpg"],
    // "\" is part of the folder's name here, not a separator
    ["/home/ann/Photos\\2026", ["g", "originals", "b.png"], "/home/ann/Photos\\2026/g/originals/b.png"],
    ["/home/ann/Photos/", ["g"], "/home/ann/Photos//g"],
  ])("joins %s", (root, parts, expected) => {
    expect(joinPath(root, ...parts)).toBe(expected);
  });
});

describe("pathParts", () => {
  it.each([
    ["/home/ann/Photos", ["abc123DEF456", "thumbnails", "a.jpg"]],
    // "\" is part of a name on both sides
    ["/home/ann/Photos\\2026", ["g", "thumbnails", "a\\b.jpg"]],
  ])("splits what joinPath joined from %s", (root, parts) => {
    expect(pathParts(joinPath(root, ...parts)).slice(-parts.length)).toEqual(parts);
  });
});
