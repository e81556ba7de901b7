import { describe, expect, it } from "vitest";
import { joinPath } from "./paths";

describe("joinPath", () => {
  it.each([
    ["/home/ann/Photos", ["abc123DEF456", "thumbnails", "a.jpg"], "/home/ann/Photos/abc123DEF456/thumbnails/a.jpg"],
    ["C:\\Users\\ann\\Photos", ["abc123DEF456", "thumbnails", "a.jpg"], "C:\\Users\\ann\\Photos\\abc123DEF456\\thumbnails\\a.jpg"],
    ["/mnt/odd\\name", ["g", "originals", "b.png"], "/mnt/odd\\name\\g\\originals\\b.png"],
    ["/home/ann/Photos/", ["g"], "/home/ann/Photos//g"],
  ])("joins %s", (root, parts, expected) => {
    expect(joinPath(root, ...parts)).toBe(expected);
  });
});
