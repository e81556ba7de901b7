// The pages' gallery model: the gallery record of either place plus `source`.
// Local records come from the gallery commands, server records from serverApi.

export type GallerySource = "local" | "server";

export interface Picture {
  id: string;
  referenceNumber?: string;
  originalFileName: string;
  thumbnailPath: string;
  price?: number | null;
  uploadDate?: string;
  syncedToCloud: boolean;
  [key: string]: unknown;
}

/** A gallery of either place, as the pages hold it. */
export interface UiGallery {
  id: string;
  galleryId: string;
  name: string;
  description?: string | null;
  galleryDate?: string | null;
  isPublic: boolean;
  hasPassword: boolean;
  createdAt: string;
  pictureCount: number;
  defaultPicturePrice?: number | null;
  syncedToCloud: boolean;
  thumbnailPictureId?: string | null;
  thumbnailUrl?: string | null;
  shouldSync?: boolean;
  syncedPictures?: unknown;
  source?: GallerySource;
  cloudSyncError?: string | null;
  [key: string]: unknown;
}

export interface UiGalleryDetail extends UiGallery {
  pictures: Picture[];
}

/** The seven keys that create and update both take, as the dialogs fill them. */
export interface GalleryRequest {
  name: string;
  description?: string;
  galleryDate?: string;
  isPublic: boolean;
  password?: string;
  shouldSync: boolean;
  defaultPicturePrice: number | null;
}

/** A record without `source` counts as local. */
export function sourceOf(gallery: { source?: GallerySource | string } | null | undefined): GallerySource {
  return gallery?.source === "server" ? "server" : "local";
}

/** Address of a gallery's detail page. */
export function galleryLink(gallery: { galleryId: string; source?: GallerySource | string }): string {
  return `/galleries/${gallery.galleryId}${sourceOf(gallery) === "server" ? "?src=server" : ""}`;
}
