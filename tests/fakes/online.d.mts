import type { Peer, PeerOptions } from "./peer.mjs";

export interface OnlineState {
  pending: Record<string, unknown>[];
  keepDelivered: boolean;
  galleries: Record<string, unknown>;
  ingestReply: unknown;
  nextGallery: number;
  formats: Record<string, unknown>[];
  nextFormat: number;
}

export type OnlineFake = Peer<OnlineState>;
export function createOnlineFake(options?: PeerOptions): OnlineFake;
