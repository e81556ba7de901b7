import { create } from "zustand";
import { errorText } from "../../../shared/invoke";
import type { GalleryClient } from "../api/galleryClient";
import { localClient } from "../api/localClient";
import { serverClient } from "../api/serverClient";
import { forgetGalleryImages } from "../../../shared/imageCache";
import { useServerUrlStore } from "../../settings/stores/serverUrlStore";
import {
  sourceOf,
  type GalleryRequest,
  type GallerySource,
  type UiGallery,
  type UiGalleryDetail,
} from "../galleryModel";

export type { GallerySource, GalleryRequest, Picture, UiGallery, UiGalleryDetail } from "../galleryModel";
export { galleryLink, sourceOf } from "../galleryModel";
export { failedImportName } from "../api/localClient";

export interface GalleryState {
  galleries: UiGallery[];
  selectedGallery: UiGalleryDetail | null;
  loading: boolean;
  error: string | null;
  serverError: string | null;

  fetchGalleries: () => Promise<void>;
  fetchGallery: (id: string, source?: GallerySource) => Promise<void>;
  createGallery: (request: GalleryRequest, source?: GallerySource) => Promise<UiGallery | null>;
  updateGallery: (id: string, request: GalleryRequest, source?: GallerySource) => Promise<void>;
  deleteGallery: (id: string, source?: GallerySource) => Promise<void>;
  uploadPictures: (galleryId: string, filePaths: string[], source?: GallerySource) => Promise<void>;
  deletePicture: (galleryId: string, fileName: string, source?: GallerySource) => Promise<void>;
  setGalleryThumbnail: (
    galleryId: string,
    pictureId: string,
    picturePath: string,
    source?: GallerySource,
  ) => Promise<void>;
  markGallerySynced: (id: string) => Promise<void>;
  markPictureSynced: (galleryId: string, fileName: string) => Promise<void>;
  clearSelectedGallery: () => void;
}

function instant(text: unknown): number {
  return typeof text === "string" ? Date.parse(text) : NaN;
}

/** Newest first; equal (or unreadable) instants keep their order. */
export function sortNewestFirst<T extends { createdAt?: unknown }>(list: T[]): T[] {
  return [...list].sort((a, b) => {
    const d = instant(b.createdAt) - instant(a.createdAt);
    return Number.isNaN(d) ? 0 : d;
  });
}

function serverIsSet(): boolean {
  return useServerUrlStore.getState().url !== "";
}

/** The one place where a gallery's source picks who answers for it. */
export function clientFor(source: GallerySource): GalleryClient {
  return source === "server" ? serverClient : localClient;
}

function sameGallery(g: UiGallery, id: string, source: GallerySource): boolean {
  return g.id === id && sourceOf(g) === source;
}

function pictureNames(gallery: GalleryState["selectedGallery"], id: string, source: GallerySource): string[] {
  if (!gallery || !sameGallery(gallery, id, source)) return [];
  return (gallery.pictures ?? []).map((p) => p.originalFileName);
}

export const useGalleryStore = create<GalleryState>()((set, get) => {
  // Each gallery read takes a number; an answer that arrives after a newer read
  // began is dropped, so a slow earlier gallery never replaces the one asked for last.
  let galleryReads = 0;

  // Shared tail of the three picture actions: call, then re-read the gallery.
  // A call that failed part way (an import that stopped at its third file) may
  // still have changed the folder, so the gallery is read again then too; the
  // call's own failure stays in `error`, ahead of the re-read's.
  // `describe` may add to the failure's text what the re-read shows (which file an import stopped at).
  async function changePictures(
    galleryId: string,
    source: GallerySource,
    call: () => Promise<unknown>,
    describe?: (failure: string, before: string[], after: string[]) => string,
  ): Promise<void> {
    const before = pictureNames(get().selectedGallery, galleryId, source);
    set({ loading: true, error: null });
    let failure: string | null = null;
    try {
      await call();
    } catch (err) {
      failure = errorText(err);
    }
    forgetGalleryImages(galleryId);
    await get().fetchGallery(galleryId, source);
    if (failure !== null && describe) {
      failure = describe(failure, before, pictureNames(get().selectedGallery, galleryId, source));
    }
    set(failure === null ? { loading: false } : { error: failure, loading: false });
  }

  return {
    galleries: [],
    selectedGallery: null,
    loading: false,
    error: null,
    serverError: null,

    fetchGalleries: async () => {
      set({ loading: true, error: null, serverError: null });
      const [local, remote] = await Promise.allSettled([
        clientFor("local").listGalleries(),
        serverIsSet() ? clientFor("server").listGalleries() : Promise.resolve([] as UiGallery[]),
      ]);
      const merged: UiGallery[] = [
        ...(local.status === "fulfilled" ? local.value : []),
        ...(remote.status === "fulfilled" ? remote.value : []),
      ];
      set({
        galleries: sortNewestFirst(merged),
        error: local.status === "rejected" ? errorText(local.reason) : null,
        serverError: remote.status === "rejected" ? errorText(remote.reason) : null,
        loading: false,
      });
    },

    fetchGallery: async (id, source = "local") => {
      const read = ++galleryReads;
      set({ loading: true, error: null });
      try {
        const detail: UiGalleryDetail = await clientFor(source).getGallery(id);
        if (read === galleryReads) set({ selectedGallery: detail, loading: false });
      } catch (err) {
        if (read === galleryReads) set({ error: errorText(err), loading: false });
      }
    },

    createGallery: async (request, source = "local") => {
      set({ loading: true, error: null });
      try {
        const created: UiGallery = await clientFor(source).createGallery(request);
        set((s) => ({ galleries: [created, ...s.galleries], loading: false }));
        return created;
      } catch (err) {
        set({ error: errorText(err), loading: false });
        return null;
      }
    },

    updateGallery: async (id, request, source = "local") => {
      set({ loading: true, error: null });
      let updated: UiGallery;
      try {
        updated = await clientFor(source).updateGallery(id, request);
      } catch (err) {
        set({ error: errorText(err), loading: false });
        return;
      }
      set((s) => ({
        galleries: s.galleries.map((g) => (sameGallery(g, id, source) ? updated : g)),
      }));
      const selected = get().selectedGallery;
      if (selected && sameGallery(selected, id, source)) {
        await get().fetchGallery(id, source);
      }
      set({ loading: false });
    },

    deleteGallery: async (id, source = "local") => {
      set({ loading: true, error: null });
      try {
        await clientFor(source).deleteGallery(id);
      } catch (err) {
        set({ error: errorText(err), loading: false });
        return;
      }
      forgetGalleryImages(id);
      set((s) => ({
        galleries: s.galleries.filter((g) => !sameGallery(g, id, source)),
        selectedGallery: s.selectedGallery?.id === id ? null : s.selectedGallery,
        loading: false,
      }));
    },

    uploadPictures: (galleryId, filePaths, source = "local") => {
      const client = clientFor(source);
      const explain = client.importFailureText?.bind(client);
      return changePictures(
        galleryId,
        source,
        () => client.uploadPictures(galleryId, filePaths),
        explain && ((failure, before, after) => explain(failure, filePaths, before, after)),
      );
    },

    deletePicture: (galleryId, fileName, source = "local") =>
      changePictures(galleryId, source, () =>
        clientFor(source).deletePicture(galleryId, fileName, get().selectedGallery?.pictures ?? []),
      ),

    setGalleryThumbnail: (galleryId, pictureId, picturePath, source = "local") =>
      changePictures(galleryId, source, () => clientFor(source).setThumbnail(galleryId, pictureId, picturePath)),

    markGallerySynced: async (id) => {
      try {
        await localClient.markGallerySynced(id);
      } catch (err) {
        console.error("Failed to mark gallery synced", err);
        return;
      }
      set((s) => ({
        galleries: s.galleries.map((g) => (sameGallery(g, id, "local") ? { ...g, syncedToCloud: true } : g)),
        selectedGallery:
          s.selectedGallery?.id === id ? { ...s.selectedGallery, syncedToCloud: true } : s.selectedGallery,
      }));
    },

    markPictureSynced: async (galleryId, fileName) => {
      try {
        await localClient.markPictureSynced(galleryId, fileName);
      } catch (err) {
        console.error("Failed to mark picture synced", err);
        return;
      }
      set((s) => {
        const sel = s.selectedGallery;
        if (!sel || (sel.id !== galleryId && sel.galleryId !== galleryId)) return {};
        return {
          selectedGallery: {
            ...sel,
            pictures: (sel.pictures ?? []).map((p) =>
              p.originalFileName === fileName ? { ...p, syncedToCloud: true } : p,
            ),
          },
        };
      });
    },

    clearSelectedGallery: () => set({ selectedGallery: null }),
  };
});
