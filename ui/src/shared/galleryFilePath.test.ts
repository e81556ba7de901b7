import { describe, expect, it } from "vitest";
import { galleryFilePath } from "./galleryFilePath";

describe("galleryFilePath", () => {
  it.each<[string | null, string | null, string]>([
    ["/home/ann/Photos", "thumbnails/a.png", "/home/ann/Photos/G/thumbnails/a.png"],
    ["/home/ann/Photos\\2026", "thumbnails/a.png", "/home/ann/Photos\\2026/G/thumbnails/a.png"],
    ["/r", "//thumbnails/a.jpg", "/r/G/thumbnails/a.jpg"],
    ["/r", "thumbnails/a\\b.jpg", "/r/G/thumbnails/a\\b.jpg"],
    ["/r", "https://sb.test/t/a.jpg", "https://sb.test/t/a.jpg"],
    ["/r", "http://sb.test/t/a.jpg", "http://sb.test/t/a.jpg"],
    ["/r", "httpfile.jpg", "/r/G/httpfile.jpg"],
    ["", "thumbnails/a.jpg", ""],
    [null, "thumbnails/a.jpg", ""],
    ["/r", "", ""],
    ["/r", null, ""],
  ])("root %s, stored %s", (root, stored, expected) => {
    expect(galleryFilePath(root, "G", stored)).toBe(expected);
  });
});
