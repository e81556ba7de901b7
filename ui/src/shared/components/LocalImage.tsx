import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { Image as ImageIcon } from "lucide-react";
import { cachedImage, imageVersion, loadImage, watchImage } from "../imageCache";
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
 * object address is released again when the element moves far out of it. When
 * the file under its path changes, the element reads it again and shows the
 * picture it had until the new one is there.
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
  const subscribe = useCallback((onChange: () => void) => (local ? watchImage(src, onChange) : () => {}), [src, local]);
  const version = useSyncExternalStore(subscribe, () => (local ? imageVersion(src) : 0));
  // The object address shown now, released when another one replaces it.
  const objectUrl = useRef<string | null>(null);

  // Another path, or far out of view: the picture goes at once.
  useEffect(() => {
    if (!local || !wanted) return;
    return () => {
      if (objectUrl.current) URL.revokeObjectURL(objectUrl.current);
      objectUrl.current = null;
      setShown(null);
      setBroken(false);
    };
  }, [src, local, wanted]);

  useEffect(() => {
    if (!src || !local || !wanted) return;

    let active = true;
    const gone = new AbortController();
    const show = (blob: Blob) => {
      if (objectUrl.current) URL.revokeObjectURL(objectUrl.current);
      objectUrl.current = URL.createObjectURL(blob);
      setShown({ address: objectUrl.current, failed: false });
      setBroken(false);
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
          if (objectUrl.current) URL.revokeObjectURL(objectUrl.current);
          objectUrl.current = null;
          setShown({ address: "", failed: true });
        });
    return () => {
      active = false;
      gone.abort();
    };
  }, [src, local, wanted, version]);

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
