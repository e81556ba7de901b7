import { create } from "zustand";
import { deliveryApi, type DeliveryRequest } from "../../publishing/api/onlineClient";
import { errorText, exists, readFile } from "../../../shared/invoke";
import { isPlainName, joinPath } from "../../../shared/paths";
import { useSettingsStore } from "../../settings/stores/settingsStore";
import { useSyncLogStore, type SyncKind, type SyncLevel } from "./syncLogStore";

export type { DeliveryRequest } from "../../publishing/api/onlineClient";

export interface DeliveryFailure {
  request: DeliveryRequest;
  reason: string;
}

interface DeliveryState {
  pending: DeliveryRequest[];
  failed: DeliveryFailure[];
  running: boolean;
  /** End of the last run, ms since the epoch. */
  lastRun: number | null;
  /** Why the last run did not reach the service; null otherwise. */
  error: string | null;
  sync: () => Promise<void>;
}

export const NOT_PLAIN_NAME = "The gallery id or the file name is not a plain name";
export const NOT_A_REQUEST_LIST = "The pending list is not a list of requests";

/** Root folder, galleryId, "originals", file name, joined by `joinPath`. */
export function originalFilePath(root: string, request: DeliveryRequest): string {
  return joinPath(root, request.galleryId, "originals", request.pictureFilename);
}

function log(level: SyncLevel, kind: SyncKind, message: string, galleryId?: string): void {
  useSyncLogStore.getState().add(level, kind, message, galleryId);
}

function isRequestList(value: unknown): value is DeliveryRequest[] {
  return (
    Array.isArray(value) && value.every((item) => typeof item === "object" && item !== null && !Array.isArray(item))
  );
}

export const useDeliveryStore = create<DeliveryState>()((set, get) => {
  const drop = (orderItemId: DeliveryRequest["orderItemId"]) =>
    set((s) => ({ pending: s.pending.filter((r) => r.orderItemId !== orderItemId) }));

  async function deliver(root: string, request: DeliveryRequest): Promise<DeliveryFailure | null> {
    const { galleryId, pictureFilename, orderId } = request;
    try {
      if (!isPlainName(galleryId) || !isPlainName(pictureFilename)) throw new Error(NOT_PLAIN_NAME);
      if (!(await exists(joinPath(root, galleryId)))) {
        // the gallery does not live on this computer
        drop(request.orderItemId);
        return null;
      }
      const data = await readFile(originalFilePath(root, request));
      await deliveryApi.uploadOriginal(request, data);
      const kb = Math.round(data.length / 1024);
      log("Info", "original", `Original ${pictureFilename} delivered for order ${orderId} (${kb} KB)`, galleryId);
      drop(request.orderItemId);
      return null;
    } catch (failure) {
      const reason = errorText(failure);
      console.error(`Original ${pictureFilename} of order ${orderId} not delivered`, failure);
      log(
        "Error",
        "original",
        `Original ${pictureFilename} of order ${orderId} not delivered: ${reason}`,
        typeof galleryId === "string" ? galleryId : undefined,
      );
      return { request, reason };
    }
  }

  return {
    pending: [],
    failed: [],
    running: false,
    lastRun: null,
    error: null,

    sync: async () => {
      const { initialized, apiKey, localRootFolder } = useSettingsStore.getState().settings;
      if (get().running || initialized !== true || !apiKey || !localRootFolder) return;
      const root = localRootFolder;
      const wasUnreachable = get().error !== null;
      set({ running: true, error: null });

      let list: DeliveryRequest[];
      try {
        const answer: unknown = await deliveryApi.getPending();
        if (!isRequestList(answer)) throw new Error(NOT_A_REQUEST_LIST);
        list = answer;
      } catch (failure) {
        const reason = errorText(failure);
        if (!wasUnreachable) log("Warning", "connection", `Ketterby is not reachable: ${reason}`);
        set({ error: reason, running: false, lastRun: Date.now() });
        return;
      }

      if (wasUnreachable) log("Info", "connection", "Ketterby is reachable again");
      set({ pending: list });
      if (list.length > 0) log("Info", "original", `Ketterby asks for ${list.length} original file(s) of paid orders`);

      const failures: DeliveryFailure[] = [];
      for (const request of list) {
        const failure = await deliver(root, request);
        if (failure) failures.push(failure);
      }
      set({ failed: failures, running: false, lastRun: Date.now() });
    },
  };
});
