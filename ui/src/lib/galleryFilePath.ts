import { separatorFor } from './paths';

/**
 * Turns a path stored in a gallery record (cover `thumbnailUrl`, picture `thumbnailPath`)
 * into what `LocalImage` shows: a file below the local root folder, a web address
 * unchanged, or '' when there is nothing to read.
 *
 * The pages differ slightly in how they resolve it:
 * - 'detail':    web address = http:// or https://; all leading separators dropped;
 *                separator "\" when the root holds one, else "/"; inner separators replaced.
 * - 'dashboard': as 'detail', but anything beginning with "http" is a web address.
 * - 'list':      web address = http:// or https://; at most one leading separator dropped;
 *                always "/"; inner separators kept.
 */
export type GalleryPathVariant = 'detail' | 'dashboard' | 'list';

export function isWebAddress(path: string): boolean {
  return path.startsWith('http://') || path.startsWith('https://');
}

export function galleryFilePath(
  localRootFolder: string | null | undefined,
  galleryId: string,
  storedPath: string | null | undefined,
  variant: GalleryPathVariant = 'detail',
): string {
  const stored = storedPath ?? '';
  const web = variant === 'dashboard' ? stored.startsWith('http') : isWebAddress(stored);
  if (web) return stored;
  const root = localRootFolder ?? '';
  if (stored === '' || root === '') return '';

  if (variant === 'list') {
    const rel = stored.startsWith('/') || stored.startsWith('\\') ? stored.slice(1) : stored;
    return `${root}/${galleryId}/${rel}`;
  }

  const sep = separatorFor(root);
  const rel = stored.replace(/^[/\\]+/, '').replace(/[/\\]/g, sep);
  return `${root}${sep}${galleryId}${sep}${rel}`;
}
