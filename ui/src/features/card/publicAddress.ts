// Where a gallery is shown to the public at the online service.
import { DEFAULT_ENDPOINT } from "../../shared/config";

const LOCAL_SITE = "http://localhost:4200";

/** Public site of the online service for an endpoint text. */
export function publicSiteBase(endpoint: string): string {
  const text = endpoint.trim();
  if (text === "") return DEFAULT_ENDPOINT;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return DEFAULT_ENDPOINT;
  }
  const loopback = url.hostname === "localhost" || url.hostname === "127.0.0.1";
  if (loopback && url.port !== "4200") return LOCAL_SITE;
  // Schemes without an origin (mailto:, data:...) name no site.
  return url.origin === "null" ? DEFAULT_ENDPOINT : url.origin;
}

export function galleryPublicUrl(base: string, galleryId: string): string {
  return `${base.replace(/\/+$/, "")}/g/${encodeURIComponent(galleryId)}`;
}
