import { initialSettings, useSettingsStore } from "../features/settings/stores/settingsStore";

/** Puts the settings store back to its state at page load. */
export function resetSettingsStore(): void {
  useSettingsStore.setState({ settings: initialSettings, loading: false, error: null });
}
