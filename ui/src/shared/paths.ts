/**
 * Joins the root folder (unchanged, a trailing separator stays) and the parts with "/".
 * On this platform "\" is an ordinary character of a folder name, never a separator.
 */
export function joinPath(root: string, ...parts: string[]): string {
  return [root, ...parts].join("/");
}

/** A non-empty text without "/" or "\" that is neither "." nor "..": the only kind of outside name used as a path part. */
export function isPlainName(name: unknown): name is string {
  return typeof name === "string" && name !== "" && name !== "." && name !== ".." && !/[/\\]/.test(name);
}
