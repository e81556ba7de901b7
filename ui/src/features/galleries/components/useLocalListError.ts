import { useGalleryStore } from "../stores/galleryStore";
import { useServerUrlStore } from "../../settings/stores/serverUrlStore";
import { useSettingsStore } from "../../settings/stores/settingsStore";

/**
 * The gallery store's error as the gallery pages show it. Without a local root
 * folder but with a Selbrooke server, keeping galleries only on the server is a
 * choice, not a failure: the "not configured" answer of the local side is not shown then.
 */
export function useLocalListError(): string | null {
  const error = useGalleryStore((s) => s.error);
  const hasRoot = useSettingsStore((s) => !!s.settings.localRootFolder);
  const serverOnly = useServerUrlStore((s) => s.url !== "") && !hasRoot;
  return serverOnly ? null : error;
}
