import { afterAll, beforeAll, beforeEach } from "vitest";
import { createOnlineFake, type OnlineFake } from "../../../tests/fakes/online.mjs";
import { createSelbrookeFake, type SelbrookeFake } from "../../../tests/fakes/selbrooke.mjs";

interface Peer {
  port?: number | null;
  listening: boolean;
  start(port?: number): Promise<unknown>;
  stop(): unknown;
  reset(): void;
}

/** Starts `peer` for the file's tests and resets it before each test. */
function usePeer<P extends Peer>(peer: P): P {
  beforeAll(async () => {
    await peer.start();
  });
  beforeEach(async () => {
    peer.reset();
    if (!peer.listening) await peer.start(peer.port ?? 0);
  });
  afterAll(() => peer.stop());
  return peer;
}

/** One fake online service for the file's tests, reset before each test. */
export function useOnlineFake(): OnlineFake {
  return usePeer(createOnlineFake());
}

/** One fake Selbrooke server for the file's tests, reset before each test. */
export function useSelbrookeFake(): SelbrookeFake {
  return usePeer(createSelbrookeFake());
}

export const text = (data: Uint8Array) => new TextDecoder().decode(data);

/** File-service handlers of the fake bridge over an in-memory disk of files and folders. */
export function fakeDisk(files: Record<string, Uint8Array | number[]>, folders: string[] = []) {
  const missing = (path: string) =>
    `failed to open file at path: ${path} with error: No such file or directory (os error 2)`;
  return {
    "plugin:fs|exists": (args: unknown) => {
      const { path } = args as { path: string };
      return folders.includes(path) || path in files;
    },
    "plugin:fs|read_file": (args: unknown) => {
      const { path } = args as { path: string };
      if (!(path in files)) throw missing(path);
      const data = files[path];
      return data instanceof Uint8Array ? data : new Uint8Array(data);
    },
  };
}
