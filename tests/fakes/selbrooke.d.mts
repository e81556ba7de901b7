import type { Peer, PeerOptions } from "./peer.mjs";

export interface SelbrookeState {
  galleries: Record<string, any>[];
  files: Record<string, Record<string, Uint8Array>>;
  next: number;
}

export type SelbrookeFake = Peer<SelbrookeState>;
export function createSelbrookeFake(options?: PeerOptions): SelbrookeFake;
export function seedGallery(peer: SelbrookeFake, fields?: Record<string, unknown>): Record<string, any>;
