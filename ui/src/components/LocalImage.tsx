import { useEffect, useState } from 'react';
import { Image as ImageIcon } from 'lucide-react';
import { readFile } from '../lib/invoke';
import { isWebAddress } from '../lib/galleryFilePath';

export interface LocalImageProps {
  src?: string | null;
  alt: string;
  className?: string;
}

/** MIME type chosen by the text after the last "." of the lower-cased path. */
export function imageTypeOf(path: string): string {
  const lower = path.toLowerCase();
  const dot = lower.lastIndexOf('.');
  const ext = dot >= 0 ? lower.slice(dot + 1) : '';
  switch (ext) {
    case 'png':
      return 'image/png';
    case 'gif':
      return 'image/gif';
    case 'webp':
      return 'image/webp';
    default:
      return 'image/jpeg';
  }
}

/** Shows a local file (read through the file service) or a web address. */
export function LocalImage({ src, alt, className = '' }: LocalImageProps) {
  const [address, setAddress] = useState('');
  const [loading, setLoading] = useState(true);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    setAddress('');
    if (!src) {
      setLoading(false);
      setFailed(true);
      return;
    }
    setLoading(true);
    setFailed(false);
    if (isWebAddress(src)) {
      setAddress(src);
      setLoading(false);
      return;
    }

    let active = true;
    let objectUrl: string | null = null;
    readFile(src)
      .then((bytes) => {
        if (!active) return;
        objectUrl = URL.createObjectURL(new Blob([bytes as BlobPart], { type: imageTypeOf(src) }));
        setAddress(objectUrl);
        setLoading(false);
      })
      .catch((err) => {
        if (!active) return;
        console.error('Failed to load image:', src, err);
        setFailed(true);
        setLoading(false);
      });
    return () => {
      active = false;
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [src]);

  if (loading) {
    return <div data-testid="image-loading" className={`animate-pulse bg-gray-200 dark:bg-gray-700 ${className}`} />;
  }
  if (failed || !address) {
    return (
      <div
        data-testid="image-placeholder"
        className={`flex items-center justify-center bg-gray-100 dark:bg-gray-800 ${className}`}
      >
        <ImageIcon size={32} className="text-gray-400" />
      </div>
    );
  }
  return <img src={address} alt={alt} className={className} onError={() => setFailed(true)} />;
}

export default LocalImage;
