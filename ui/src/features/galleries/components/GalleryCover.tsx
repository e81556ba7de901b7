import { Image as ImageIcon } from "lucide-react";
import { LocalImage } from "../../../shared/components/LocalImage";
import { galleryFilePath } from "../../../shared/galleryFilePath";
import type { UiGallery } from "../galleryModel";
import { useSettingsStore } from "../../settings/stores/settingsStore";

export interface GalleryCoverProps {
  gallery: Pick<UiGallery, "galleryId" | "name" | "thumbnailUrl">;
  /** Size of the picture icon shown while the gallery has no cover. */
  iconSize: number;
  imageClassName?: string;
}

/** The 16:9 cover area of a gallery card: the cover picture, or an icon while there is none. */
export function GalleryCover({ gallery, iconSize, imageClassName = "" }: GalleryCoverProps) {
  const root = useSettingsStore((s) => s.settings.localRootFolder);
  return (
    <div className="flex aspect-video items-center justify-center overflow-hidden bg-gray-100 dark:bg-gray-700">
      {gallery.thumbnailUrl ? (
        <LocalImage
          src={galleryFilePath(root, gallery.galleryId, gallery.thumbnailUrl)}
          alt={gallery.name}
          className={`h-full w-full object-cover ${imageClassName}`}
        />
      ) : (
        <ImageIcon size={iconSize} className="text-gray-400" />
      )}
    </div>
  );
}
