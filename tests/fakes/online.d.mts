import type { Peer, PeerOptions } from "./peer.mjs";

export interface OnlineState {
  pending: object[];
  keepDelivered: boolean;
  galleries: Record<string, unknown>;
  ingestReply: unknown;
  nextGallery: number;
  formats: object[];
  nextFormat: number;
}

export type OnlineFake = Peer<OnlineState>;
export function createOnlineFake(options?: PeerOptions): OnlineFake;
