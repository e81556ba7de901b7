import { joinPath } from "./paths";

export function isWebAddress(path: string): boolean {
  return path.startsWith("http://") || path.startsWith("https://");
}

/**
 * Turns a path stored in a gallery record (cover `thumbnailUrl`, picture `thumbnailPath`)
 * into what `LocalImage` shows: a web address unchanged, '' when there is nothing to read,
 * else the file below the local root folder: root, gallery id and the stored path (its
 * leading "/" dropped) joined by `joinPath`, the one join rule of the page.
 */
export function galleryFilePath(
  localRootFolder: string | null | undefined,
  galleryId: string,
  storedPath: string | null | undefined,
): string {
  const stored = storedPath ?? "";
  if (isWebAddress(stored)) return stored;
  const root = localRootFolder ?? "";
  if (stored === "" || root === "") return "";
  return joinPath(root, galleryId, stored.replace(/^\/+/, ""));
}
