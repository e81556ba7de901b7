import { afterAll, beforeAll, beforeEach } from "vitest";
import { createOnlineFake, type OnlineFake } from "../../../tests/fakes/online.mjs";
import { createSelbrookeFake, type SelbrookeFake } from "../../../tests/fakes/selbrooke.mjs";

/** One fake online service for the file's tests, reset before each test. */
export function useOnlineFake(): OnlineFake {
  const peer = createOnlineFake();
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

/** One fake Selbrooke server for the file's tests, reset before each test. */
export function useSelbrookeFake(): SelbrookeFake {
  const peer = createSelbrookeFake();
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

export const text = (data: Uint8Array) => new TextDecoder().decode(data);
