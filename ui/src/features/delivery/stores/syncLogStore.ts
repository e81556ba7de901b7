import { create } from "zustand";
import { persist, type PersistStorage } from "zustand/middleware";

export type SyncLevel = "Info" | "Warning" | "Error";
export type SyncKind = "connection" | "original" | "gallery" | "picture";

export interface SyncLogEntry {
  id: number;
  at: string;
  level: SyncLevel;
  kind: SyncKind;
  message: string;
  galleryId?: string;
}

export const SYNC_LOG_KEY = "trevallion.syncLog";
export const SYNC_LOG_LIMIT = 300;

interface SyncLogState {
  /** Newest first. */
  entries: SyncLogEntry[];
  add: (level: SyncLevel, kind: SyncKind, message: string, galleryId?: string) => void;
  clear: () => void;
}

function isEntry(value: unknown): value is SyncLogEntry {
  if (typeof value !== "object" || value === null) return false;
  const e = value as Record<string, unknown>;
  return (
    typeof e.id === "number" &&
    typeof e.at === "string" &&
    typeof e.level === "string" &&
    typeof e.kind === "string" &&
    typeof e.message === "string"
  );
}

/** The stored history; anything unreadable counts as an empty one, a malformed item is left out. */
export function loadSyncLog(): SyncLogEntry[] {
  try {
    const text = localStorage.getItem(SYNC_LOG_KEY);
    if (text === null) return [];
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.filter(isEntry).slice(0, SYNC_LOG_LIMIT) : [];
  } catch {
    return [];
  }
}

// Stored as the bare JSON list of entries under SYNC_LOG_KEY, newest first.
const storage: PersistStorage<Pick<SyncLogState, "entries">> = {
  getItem: () => ({ state: { entries: loadSyncLog() } }),
  setItem: (name, value) => {
    try {
      localStorage.setItem(name, JSON.stringify(value.state.entries));
    } catch {
      // the history stays in memory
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

export const useSyncLogStore = create<SyncLogState>()(
  persist(
    (set, get) => ({
      entries: [],

      add: (level, kind, message, galleryId) => {
        const entries = get().entries;
        const newest = entries[0];
        if (newest && level !== "Info" && newest.level === level && newest.message === message) return;
        const entry: SyncLogEntry = {
          id: newest ? newest.id + 1 : 1,
          at: new Date().toISOString(),
          level,
          kind,
          message,
        };
        if (galleryId !== undefined) entry.galleryId = galleryId;
        set({ entries: [entry, ...entries].slice(0, SYNC_LOG_LIMIT) });
      },

      clear: () => set({ entries: [] }),
    }),
    { name: SYNC_LOG_KEY, storage, partialize: ({ entries }) => ({ entries }) },
  ),
);
