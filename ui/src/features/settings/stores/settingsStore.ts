import { create } from "zustand";
import { forgetImage } from "../../../shared/imageCache";
import { errorText, invoke } from "../../../shared/invoke";
import { setOnlineConnection } from "../../publishing/api/onlineClient";

export { DEFAULT_ENDPOINT } from "../../../shared/config";

export interface OwnerConfig {
  name: string;
  companyName: string;
  address: string;
  email: string;
  logoPath: string;
  watermarkPath: string;
}

export interface AppSettings {
  apiKey?: string | null;
  owner?: OwnerConfig | null;
  dataFolder?: string | null;
  localRootFolder?: string | null;
  initialized: boolean;
  serverEndpoint?: string | null;
}

interface SettingsState {
  settings: AppSettings;
  loading: boolean;
  error: string | null;
  loadSettings: () => Promise<void>;
  saveSettings: (changes: Partial<AppSettings>) => Promise<void>;
}

export const initialSettings: AppSettings = { initialized: false, serverEndpoint: "" };

/** Trims a typed service address and drops every "/" at its end. */
export function normalizeEndpoint(text: string): string {
  return text.trim().replace(/\/+$/, "");
}

export const useSettingsStore = create<SettingsState>()((set, get) => ({
  settings: initialSettings,
  loading: false,
  error: null,

  loadSettings: async () => {
    set({ loading: true, error: null });
    try {
      const settings = await invoke<AppSettings>("get_settings");
      set({ settings, loading: false });
    } catch (e) {
      set({ error: errorText(e), loading: false });
    }
  },

  saveSettings: async (changes) => {
    set({ loading: true, error: null });
    // The save copies the watermark over "watermark.{ext}" in the configuration
    // folder, a failed save too: the copy answered and the one shown until now
    // are read again.
    const before = get().settings.owner?.watermarkPath ?? "";
    try {
      const record: AppSettings = { ...get().settings, ...changes };
      const settings = await invoke<AppSettings>("save_settings", { settings: record });
      for (const path of new Set([before, settings.owner?.watermarkPath ?? ""])) forgetImage(path);
      set({ settings, loading: false });
    } catch (e) {
      forgetImage(before);
      set({ error: errorText(e), loading: false });
    }
  },
}));

setOnlineConnection(() => useSettingsStore.getState().settings);
