// serverApi as a GalleryClient. Each call looks the operation up on serverApi
// when it runs, so a replaced operation applies from the next call on.
import { serverApi } from "./serverApi";
import type { GalleryClient } from "./galleryClient";

export const serverClient: GalleryClient = {
  listGalleries: () => serverApi.listGalleries(),
  getGallery: (id) => serverApi.getGallery(id),
  createGallery: (request) => serverApi.createGallery(request),
  updateGallery: (id, request) => serverApi.updateGallery(id, request),
  deleteGallery: (id) => serverApi.deleteGallery(id),
  uploadPictures: (galleryId, filePaths) => serverApi.uploadPictures(galleryId, filePaths),

  // The server names a picture by its id: the one shown under that file name.
  async deletePicture(galleryId, fileName, shown) {
    const picture = shown.find((p) => p.originalFileName === fileName);
    if (!picture) throw new Error(`Picture ${fileName} not found`);
    await serverApi.deletePicture(galleryId, picture.id);
  },

  // the server knows its own thumbnail's path
  setThumbnail: (galleryId, pictureId) => serverApi.setThumbnail(galleryId, pictureId),
};
