import type { Picture, UiGallery, UiGalleryDetail } from "../features/galleries/stores/galleryStore";

/** A local gallery record as the commands answer it (no `source`). */
export function gallery(id: string, overrides: Partial<UiGallery> = {}): UiGallery {
  return {
    id,
    galleryId: id,
    name: `Gallery ${id}`,
    description: null,
    galleryDate: null,
    isPublic: true,
    hasPassword: false,
    createdAt: "2024-05-01T10:00:00+00:00",
    pictureCount: 0,
    defaultPicturePrice: null,
    syncedToCloud: false,
    thumbnailPictureId: null,
    thumbnailUrl: null,
    shouldSync: false,
    syncedPictures: [],
    ...overrides,
  };
}

export function picture(galleryId: string, n: number, overrides: Partial<Picture> = {}): Picture {
  const file = `img${n}.jpg`;
  return {
    id: `${galleryId}_${n}`,
    referenceNumber: String(n + 1).padStart(4, "0"),
    originalFileName: file,
    thumbnailPath: `thumbnails/${file}`,
    price: null,
    uploadDate: "2024-05-01T10:00:00+00:00",
    syncedToCloud: false,
    ...overrides,
  };
}

export function detail(id: string, pictures: Picture[], overrides: Partial<UiGallery> = {}): UiGalleryDetail {
  return { ...gallery(id, { pictureCount: pictures.length, ...overrides }), pictures };
}
