import { describe, expect, it } from "vitest";
import { galleryFilePath, type GalleryPathVariant } from "./galleryFilePath";

describe("galleryFilePath", () => {
  it.each<[GalleryPathVariant, string | null, string | null, string]>([
    ["detail", "/home/ann/Photos", "thumbnails/a.png", "/home/ann/Photos/G/thumbnails/a.png"],
    ["detail", "C:\\Photos", "thumbnails/a.png", "C:\\Photos\\G\\thumbnails\\a.png"],
    ["detail", "/r", "//\\thumbnails\\a.jpg", "/r/G/thumbnails/a.jpg"],
    ["detail", "/r", "https://sb.test/t/a.jpg", "https://sb.test/t/a.jpg"],
    ["detail", "/r", "httpfile.jpg", "/r/G/httpfile.jpg"],
    ["detail", "", "thumbnails/a.jpg", ""],
    ["detail", null, "thumbnails/a.jpg", ""],
    ["detail", "/r", "", ""],
    ["detail", "/r", null, ""],
    ["dashboard", "/r", "httpfile.jpg", "httpfile.jpg"],
    ["dashboard", "C:\\Photos", "/thumbnails/a.jpg", "C:\\Photos\\G\\thumbnails\\a.jpg"],
    ["list", "C:\\Photos", "thumbnails/a.jpg", "C:\\Photos/G/thumbnails/a.jpg"],
    ["list", "/r", "//thumbnails\\a.jpg", "/r/G//thumbnails\\a.jpg"],
    ["list", "/r", "http://x/a.jpg", "http://x/a.jpg"],
    ["list", "/r", "httpfile.jpg", "/r/G/httpfile.jpg"],
  ])("%s: root %s, stored %s", (variant, root, stored, expected) => {
    expect(galleryFilePath(root, "G", stored, variant)).toBe(expected);
  });
});
