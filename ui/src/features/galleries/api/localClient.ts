// The gallery commands of the native back end, as a GalleryClient. A failed
// command rejects with the back end's text unchanged.
import { invoke } from "../../../shared/invoke";
import type { GalleryClient } from "./galleryClient";
import type { GallerySource, UiGallery, UiGalleryDetail } from "../galleryModel";

function asLocal<T extends object>(record: T): T & { source: GallerySource } {
  return { ...record, source: "local" };
}

/**
 * The file a local import stopped at. The import takes the files in order and
 * stops at the first that fails: every file before it is in `originals`; a
 * failed copy leaves that file out (or meets a name already there), a failed
 * thumbnail leaves its original in. Null when the folder does not tell.
 */
export function failedImportName(
  failure: string,
  filePaths: string[],
  before: string[],
  after: string[],
): string | null {
  const had = new Set(before);
  const has = new Set(after);
  const names = filePaths.map((p) => p.slice(p.lastIndexOf("/") + 1));
  if (failure.startsWith("Failed to copy file:")) {
    const seen = new Set<string>();
    for (const name of names) {
      if (seen.has(name) || had.has(name) || !has.has(name)) return name;
      seen.add(name);
    }
    return null;
  }
  const added = names.filter((name) => has.has(name) && !had.has(name));
  return added.length > 0 ? added[added.length - 1] : null;
}

/** The local place also keeps the publication marks of the online service. */
export interface LocalClient extends GalleryClient {
  markGallerySynced(id: string): Promise<void>;
  markPictureSynced(galleryId: string, fileName: string): Promise<void>;
}

export const localClient: LocalClient = {
  async listGalleries() {
    return (await invoke<UiGallery[]>("get_galleries", {})).map(asLocal);
  },

  async getGallery(id) {
    return asLocal(await invoke<UiGalleryDetail>("get_gallery", { id }));
  },

  async createGallery(request) {
    return asLocal(await invoke<UiGallery>("create_gallery", { request }));
  },

  async updateGallery(id, request) {
    return asLocal(await invoke<UiGallery>("update_gallery", { id, request }));
  },

  async deleteGallery(id) {
    await invoke("delete_gallery", { id });
  },

  async uploadPictures(galleryId, filePaths) {
    await invoke("upload_pictures", { galleryId, filePaths });
  },

  async deletePicture(galleryId, fileName) {
    await invoke("delete_picture", { galleryId, fileName });
  },

  async setThumbnail(galleryId, pictureId, picturePath) {
    await invoke("set_gallery_thumbnail", { galleryId, pictureId, picturePath });
  },

  importFailureText(failure, filePaths, before, after) {
    const name = failedImportName(failure, filePaths, before, after);
    return name === null ? failure : `${name}: ${failure}`;
  },

  // Publication marks: local galleries only.

  async markGallerySynced(id) {
    await invoke("mark_gallery_synced", { id });
  },

  async markPictureSynced(galleryId, fileName) {
    await invoke("mark_picture_synced", { galleryId, fileName });
  },
};
