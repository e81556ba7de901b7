// The gallery operations of one place where galleries live: the local folder
// tree (localClient) or a Selbrooke server (serverClient). The gallery store
// picks one per gallery source and sends every operation through it.
import type { GalleryRequest, Picture, UiGallery, UiGalleryDetail } from "../galleryModel";

/**
 * Each operation answers records already carrying their `source`, or fails
 * with the place's own error value (a command's text, a server's Error).
 */
export interface GalleryClient {
  listGalleries(): Promise<UiGallery[]>;
  getGallery(id: string): Promise<UiGalleryDetail>;
  createGallery(request: GalleryRequest): Promise<UiGallery>;
  updateGallery(id: string, request: GalleryRequest): Promise<UiGallery>;
  deleteGallery(id: string): Promise<void>;
  uploadPictures(galleryId: string, filePaths: string[]): Promise<void>;
  /** `shown`: the pictures of the gallery on screen, for a place that names pictures by id. */
  deletePicture(galleryId: string, fileName: string, shown: readonly Picture[]): Promise<void>;
  setThumbnail(galleryId: string, pictureId: string, picturePath: string): Promise<void>;
  /**
   * The text for a failed import, given the picture names before and after it;
   * absent where the failure's own text says all.
   */
  importFailureText?(failure: string, filePaths: string[], before: string[], after: string[]): string;
}
