import type { Peer, PeerOptions } from "./peer.mjs";

/** A server gallery record as the fake keeps it; `galleryId` is always a text. */
export interface SelbrookeGallery {
  galleryId: string;
  [field: string]: unknown;
}

export interface SelbrookeState {
  galleries: SelbrookeGallery[];
  files: Record<string, Record<string, Uint8Array>>;
  next: number;
}

export type SelbrookeFake = Peer<SelbrookeState>;
export function createSelbrookeFake(options?: PeerOptions): SelbrookeFake;
export function seedGallery(peer: SelbrookeFake, fields?: Record<string, unknown>): SelbrookeGallery;
