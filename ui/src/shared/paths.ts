// The page's one path rule: "/" is the only separator. On this platform "\" is
// an ordinary character of a folder or file name, never a separator.
const SEPARATOR = "/";

/** Joins the root folder (unchanged, a trailing separator stays) and the parts with "/". */
export function joinPath(root: string, ...parts: string[]): string {
  return [root, ...parts].join(SEPARATOR);
}

/** The names between the separators of `path` (empty ones included), the inverse of `joinPath`. */
export function pathParts(path: string): string[] {
  return path.split(SEPARATOR);
}

/** A non-empty text without "/" or "\" that is neither "." nor "..": the only kind of outside name used as a path part. */
export function isPlainName(name: unknown): name is string {
  return typeof name === "string" && name !== "" && name !== "." && name !== ".." && !/[/\\]/.test(name);
}
