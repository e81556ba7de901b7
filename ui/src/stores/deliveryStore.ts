import { create } from "zustand";

// Placeholder until the delivery engine lands: same members, sync does nothing.

export interface DeliveryRequest {
  orderId: string | number;
  orderItemId: string | number;
  galleryId: string;
  pictureFilename: string;
}

export interface DeliveryFailure {
  request: DeliveryRequest;
  reason: string;
}

interface DeliveryState {
  pending: DeliveryRequest[];
  failed: DeliveryFailure[];
  running: boolean;
  lastRun: number | null;
  error: string | null;
  sync: () => Promise<void>;
}

export const useDeliveryStore = create<DeliveryState>()(() => ({
  pending: [],
  failed: [],
  running: false,
  lastRun: null,
  error: null,
  sync: async () => {},
}));
