// Page-side bridge to the native back end. Every call is one POST to
// {base}/ipc/{command}; a rejection carries the back end's error value as is
// (a plain text for our own commands), never wrapped in an Error.

declare global {
  interface Window {
    __TREVALLION_IPC_BASE__?: string;
  }
}

export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

function ipcBase(): string {
  return (typeof window !== "undefined" && window.__TREVALLION_IPC_BASE__) || "";
}

function isRaw(args: InvokeArgs): args is Uint8Array | ArrayBuffer {
  return args instanceof Uint8Array || args instanceof ArrayBuffer;
}

function parseOrText(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}, options?: InvokeOptions): Promise<T> {
  const raw = isRaw(args);
  const headers: Record<string, string> = {
    "Content-Type": raw ? "application/octet-stream" : "application/json",
    ...(options?.headers ?? {}),
  };
  const body: BodyInit = raw ? (args as BodyInit) : JSON.stringify(args);
  const response = await fetch(`${ipcBase()}/ipc/${encodeURIComponent(cmd)}`, {
    method: "POST",
    headers,
    body,
  });

  if (response.status !== 200) {
    throw parseOrText(await response.text());
  }
  const type = response.headers.get("Content-Type") ?? "";
  if (type.startsWith("application/octet-stream")) {
    return new Uint8Array(await response.arrayBuffer()) as T;
  }
  const text = await response.text();
  return (text === "" ? null : JSON.parse(text)) as T;
}

/** The one rule that turns a caught failure into text. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

// ---- file service -------------------------------------------------------

export type FilePath = string | URL;

function plainPath(path: FilePath): string {
  if (path instanceof URL) {
    if (path.protocol !== "file:") throw "URL must be a file URL";
    return decodeURIComponent(path.pathname);
  }
  return path;
}

/** Reads a whole file; the answer may be raw bytes or a list of byte values. */
export async function readFile(path: FilePath): Promise<Uint8Array> {
  const answer = await invoke<Uint8Array | ArrayBuffer | number[]>("plugin:fs|read_file", {
    path: plainPath(path),
    options: undefined,
  });
  return answer instanceof Uint8Array ? answer : new Uint8Array(answer);
}

/**
 * Creates or replaces a file with exactly these bytes. The options travel as
 * JSON text in a header; none given leaves it without valid JSON, which the
 * file service takes as no options.
 */
export async function writeFile(path: FilePath, data: Uint8Array): Promise<void> {
  const plain = plainPath(path);
  try {
    await invoke("plugin:fs|write_file", data, {
      headers: { path: encodeURIComponent(plain), options: String(JSON.stringify(undefined)) },
    });
  } finally {
    // Even a failed call may have replaced the file.
    for (const listener of written) listener(plain);
  }
}

const written = new Set<(path: string) => void>();

/** Calls `listener` with the path of every file written through `writeFile`, once its call has ended. */
export function onFileWritten(listener: (path: string) => void): () => void {
  written.add(listener);
  return () => written.delete(listener);
}

export async function exists(path: FilePath): Promise<boolean> {
  return invoke<boolean>("plugin:fs|exists", { path: plainPath(path), options: undefined });
}

// ---- dialog service -----------------------------------------------------

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  title?: string;
  defaultPath?: string;
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
  title?: string;
}

export type DialogKind = "info" | "warning" | "error";

export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { options });
}

export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke("plugin:dialog|save", { options });
}

export function ask(message: string, options: { title?: string; kind?: DialogKind } = {}): Promise<boolean> {
  return invoke("plugin:dialog|ask", { message, ...options });
}
