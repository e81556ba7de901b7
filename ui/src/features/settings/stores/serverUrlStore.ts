import { create } from "zustand";
import { persist, type PersistStorage } from "zustand/middleware";
import { setServerConnection } from "../../galleries/api/serverApi";
import { useSettingsStore } from "./settingsStore";

export const SERVER_URL_KEY = "trevallion.selbrookeUrl";

interface ServerUrlState {
  /** Base address without trailing "/"; "" when no server is set. */
  url: string;
  setUrl: (text: string) => void;
}

// Stored as the bare address under SERVER_URL_KEY (no JSON); an empty address removes the entry.
const storage: PersistStorage<Pick<ServerUrlState, "url">> = {
  getItem: (name) => {
    try {
      const url = localStorage.getItem(name);
      return url === null ? null : { state: { url } };
    } catch {
      return null;
    }
  },
  setItem: (name, value) => {
    try {
      if (value.state.url !== "") localStorage.setItem(name, value.state.url);
      else localStorage.removeItem(name);
    } catch {
      // the address still applies for this session
    }
  },
  removeItem: (name) => {
    try {
      localStorage.removeItem(name);
    } catch {
      // nothing stored to forget
    }
  },
};

export const useServerUrlStore = create<ServerUrlState>()(
  persist(
    (set) => ({
      url: "",
      setUrl: (text) => set({ url: text.trim().replace(/\/+$/, "") }),
    }),
    { name: SERVER_URL_KEY, storage, partialize: ({ url }) => ({ url }) },
  ),
);

setServerConnection(() => ({
  url: useServerUrlStore.getState().url,
  apiKey: useSettingsStore.getState().settings.apiKey,
}));
