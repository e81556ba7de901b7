import { create } from "zustand";
import { setServerConnection } from "../api/serverApi";
import { useSettingsStore } from "../../settings/stores/settingsStore";

export const SERVER_URL_KEY = "trevallion.selbrookeUrl";

interface ServerUrlState {
  /** Base address without trailing "/"; "" when no server is set. */
  url: string;
  setUrl: (text: string) => void;
}

function storedUrl(): string {
  try {
    return localStorage.getItem(SERVER_URL_KEY) ?? "";
  } catch {
    return "";
  }
}

export const useServerUrlStore = create<ServerUrlState>()((set) => ({
  url: storedUrl(),
  setUrl: (text) => {
    const url = text.trim().replace(/\/+$/, "");
    try {
      if (url !== "") localStorage.setItem(SERVER_URL_KEY, url);
      else localStorage.removeItem(SERVER_URL_KEY);
    } catch {
      // the address still applies for this session
    }
    set({ url });
  },
}));

setServerConnection(() => ({
  url: useServerUrlStore.getState().url,
  apiKey: useSettingsStore.getState().settings.apiKey,
}));
