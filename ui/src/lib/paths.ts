/** "\" when the root folder text holds one, else "/". */
export function separatorFor(root: string): string {
  return root.includes("\\") ? "\\" : "/";
}

/** Joins the root folder (unchanged, a trailing separator stays) and the parts. */
export function joinPath(root: string, ...parts: string[]): string {
  return [root, ...parts].join(separatorFor(root));
}

/** A non-empty text without "/" or "\" that is neither "." nor "..": the only kind of outside name used as a path part. */
export function isPlainName(name: unknown): name is string {
  return typeof name === "string" && name !== "" && name !== "." && name !== ".." && !/[/\\]/.test(name);
}
