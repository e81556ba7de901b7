/** "\" when the root folder text holds one, else "/". */
export function separatorFor(root: string): string {
  return root.includes("\\") ? "\\" : "/";
}

/** Joins the root folder (unchanged, a trailing separator stays) and the parts. */
export function joinPath(root: string, ...parts: string[]): string {
  return [root, ...parts].join(separatorFor(root));
}
