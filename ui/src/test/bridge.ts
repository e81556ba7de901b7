import { vi } from "vitest";

/**
 * A command handler of the fake back end: its return value is the answer;
 * a thrown value is the error the command rejects with (a text, as ours do).
 */
export type Handler = (args: unknown, request: { headers: Headers; body: unknown }) => unknown;

export interface FakeBridge {
  /** Every call made so far, in order. */
  calls: { cmd: string; args: unknown; headers: Headers }[];
  callsOf(cmd: string): unknown[];
}

/** Replaces fetch with a fake of the native bridge that answers from `handlers`. */
export function installFakeBridge(handlers: Record<string, Handler>): FakeBridge {
  const calls: FakeBridge["calls"] = [];
  const fetchMock = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    const cmd = decodeURIComponent(url.slice(url.indexOf("/ipc/") + 5));
    const headers = new Headers(init?.headers);
    const raw = headers.get("Content-Type") === "application/octet-stream";
    const body = raw ? init?.body : JSON.parse(String(init?.body ?? "{}"));
    calls.push({ cmd, args: body, headers });
    const handler = handlers[cmd];
    if (!handler) return jsonResponse(`Command ${cmd} not found`, 400);
    try {
      const answer = await handler(body, { headers, body });
      if (answer instanceof Uint8Array) {
        return new Response(answer as Uint8Array<ArrayBuffer>, {
          status: 200,
          headers: { "Content-Type": "application/octet-stream" },
        });
      }
      return jsonResponse(answer ?? null, 200);
    } catch (error) {
      return jsonResponse(error, 400);
    }
  });
  vi.stubGlobal("fetch", fetchMock);
  return {
    calls,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
}

/** A `plugin:fs|read_file` handler that answers each path through `read`. */
export function fileReads(read: (path: string) => unknown): Record<string, Handler> {
  return { "plugin:fs|read_file": (args) => read((args as { path: string }).path) };
}

/** The paths read through `plugin:fs|read_file` so far, in order. */
export function readPaths(bridge: FakeBridge): string[] {
  return bridge.callsOf("plugin:fs|read_file").map((a) => String((a as { path: string }).path));
}

function jsonResponse(value: unknown, status: number): Response {
  return new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json" } });
}

/** A promise with its resolve and reject at hand, to hold a command's answer back. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
