import { create } from "zustand";
import { httpErrorText, ingestApi, type IngestGallery } from "../api/onlineClient";
import { galleryFilePath } from "../../../shared/galleryFilePath";
import { readFile } from "../../../shared/invoke";
import type { UiGalleryDetail } from "../../galleries/galleryModel";
import { useSyncLogStore } from "../../delivery/stores/syncLogStore";

/** The panel's line as a translation key and its values, so it follows the language. */
export interface PublishStatus {
  key: string;
  params?: Record<string, number>;
}

export interface PublishRun {
  status: PublishStatus;
  /** Whole percent; 0 hides the figure. */
  progress: number;
}

/** How the gallery records learn what was published: the gallery store's actions. */
export interface PublishedMarks {
  markGallerySynced: (id: string) => Promise<void>;
  markPictureSynced: (galleryId: string, fileName: string) => Promise<void>;
}

interface PublishingState {
  /** Runs under way, by the gallery's `galleryId`. */
  runs: Record<string, PublishRun>;
  /** Publishes a local gallery to the online service; never fails to its caller. */
  publishGallery: (
    gallery: UiGalleryDetail,
    localRootFolder: string | null | undefined,
    marks: PublishedMarks,
  ) => Promise<void>;
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** A reply id the service can be addressed by: not absent, null, false, empty or 0. */
function usableId(id: unknown): boolean {
  return id !== undefined && id !== null && id !== false && id !== "" && id !== 0;
}

export const usePublishingStore = create<PublishingState>()((set, get) => ({
  runs: {},

  publishGallery: async (target, localRootFolder, { markGallerySynced, markPictureSynced }) => {
    const root = localRootFolder ?? "";
    const key = target.galleryId;
    // Tested and set before the first wait: one run per gallery, however fast the clicks.
    if (!root || get().runs[key]) return;
    const show = (status: PublishStatus, progress: number) =>
      set((s) => ({ runs: { ...s.runs, [key]: { status, progress } } }));
    show({ key: "galleries.detail.syncing" }, 0);

    // The run sends the gallery as it is now; later imports or deletions do not change it.
    const pictures = [...(target.pictures ?? [])];
    const log = useSyncLogStore.getState().add;
    const name = target.name;
    try {
      // Picture ids are positions in the folder listing and move when files come
      // and go; the cover's thumbnail path names the picture the user sees as cover.
      const cover =
        (target.thumbnailUrl ? pictures.find((p) => p.thumbnailPath === target.thumbnailUrl) : undefined) ??
        pictures.find((p) => p.id === target.thumbnailPictureId) ??
        pictures[0];
      const body: IngestGallery = {
        galleryId: target.galleryId,
        name,
        date: target.galleryDate ?? null,
        isPublic: target.isPublic,
        ...(cover && { thumbnail: cover.originalFileName }),
        defaultPicturePrice: target.defaultPicturePrice ?? null,
      };

      log("Info", "gallery", `Synchronizing "${name}"...`, key);
      // The client bounds each request; an unanswered one fails like one without reply.
      const reply = await ingestApi.ingestGallery(body);
      log("Info", "gallery", `Gallery "${name}" published on Ketterby`, key);
      const remoteId = reply?.id;
      await markGallerySynced(target.id);

      if (usableId(remoteId)) {
        const toSend = pictures.filter((p) => !p.syncedToCloud);
        const total = toSend.length;
        if (total === 0) {
          show({ key: "galleries.detail.pictures_up_to_date" }, 100);
          await pause(800);
        }
        for (let k = 1; k <= total; k++) {
          const picture = toSend[k - 1];
          show(
            { key: "galleries.detail.uploading_picture", params: { current: k, total } },
            Math.round((k / total) * 100),
          );
          try {
            const bytes = await readFile(galleryFilePath(root, target.galleryId, picture.thumbnailPath));
            const data = new Blob([bytes as BlobPart], { type: "image/jpeg" });
            await ingestApi.uploadPicture(remoteId, picture.id, picture.originalFileName, picture.price || 0, data);
            await markPictureSynced(target.id, picture.originalFileName);
            log("Info", "picture", `Thumbnail ${picture.originalFileName} sent (${k}/${total})`, key);
          } catch (err) {
            console.error(`Failed to upload picture ${picture.id}`, err);
            log("Error", "picture", `Thumbnail ${picture.originalFileName} failed: ${httpErrorText(err)}`, key);
          }
        }
      }

      log("Info", "gallery", `Synchronization of "${name}" complete`, key);
      show({ key: "galleries.detail.sync_complete" }, get().runs[key]?.progress ?? 0);
      await pause(1000);
    } catch (err) {
      console.error("Sync failed:", err);
      log("Error", "gallery", `Synchronization failed: ${httpErrorText(err)}`, key);
      show({ key: "galleries.detail.sync_failed" }, get().runs[key]?.progress ?? 0);
      await pause(2000);
    } finally {
      set((s) => {
        const runs = { ...s.runs };
        delete runs[key];
        return { runs };
      });
    }
  },
}));
