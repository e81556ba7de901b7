import { useEffect, useState } from "react";
import { Image as ImageIcon } from "lucide-react";
import { cachedImage, loadImage } from "../imageCache";
import { useNearViewport } from "../nearViewport";
import { isWebAddress } from "../galleryFilePath";

export { imageTypeOf } from "../imageCache";

export interface LocalImageProps {
  src?: string | null;
  alt: string;
  className?: string;
}

/**
 * Shows a local file (read through the file service) or a web address. A local
 * file is read only once the element comes near the visible area, and its
 * object address is released again when the element moves far out of it.
 */
export function LocalImage({ src, alt, className = "" }: LocalImageProps) {
  // What the last load of a local file gave; null while none has finished.
  const [shown, setShown] = useState<{ address: string; failed: boolean } | null>(null);
  const [broken, setBroken] = useState(false);
  const [shownFor, setShownFor] = useState(src);
  if (shownFor !== src) {
    setShownFor(src);
    setShown(null);
    setBroken(false);
  }
  const [watch, near] = useNearViewport<HTMLElement>();
  // Only a local file waits for the element to come near.
  const wanted = near || !src || isWebAddress(src);
  const local = !!src && !isWebAddress(src);
  const address = !src ? "" : local ? (shown?.address ?? "") : src;
  const loading = local && !shown;
  const failed = !src || !!shown?.failed || broken || (!loading && !address);

  useEffect(() => {
    if (!src || isWebAddress(src) || !wanted) return;

    let active = true;
    let objectUrl: string | null = null;
    const gone = new AbortController();
    const show = (blob: Blob) => {
      objectUrl = URL.createObjectURL(blob);
      setShown({ address: objectUrl, failed: false });
    };
    const kept = cachedImage(src);
    if (kept) show(kept);
    else
      loadImage(src, gone.signal)
        .then((blob) => {
          if (active) show(blob);
        })
        .catch((err) => {
          if (!active) return;
          console.error("Failed to load image:", src, err);
          setShown({ address: "", failed: true });
        });
    return () => {
      active = false;
      gone.abort();
      if (objectUrl) URL.revokeObjectURL(objectUrl);
      setShown(null);
      setBroken(false);
    };
  }, [src, wanted]);

  if (failed) {
    return (
      <div
        ref={watch}
        data-testid="image-placeholder"
        className={`flex items-center justify-center bg-gray-100 dark:bg-gray-800 ${className}`}
      >
        <ImageIcon size={32} className="text-gray-400" />
      </div>
    );
  }
  // Loading and shown are one element: a card reused for another picture keeps it,
  // and its old picture is let go at once rather than when the page collects.
  // Decoded off the main thread: a screen of thumbnails decoded at paint stalls the page.
  return (
    <img
      ref={watch}
      src={loading ? undefined : address}
      alt={loading ? "" : alt}
      data-testid={loading ? "image-loading" : undefined}
      className={loading ? `${near ? "animate-pulse " : ""}bg-gray-200 dark:bg-gray-700 ${className}` : className}
      decoding="async"
      onError={() => setBroken(true)}
    />
  );
}

export default LocalImage;
