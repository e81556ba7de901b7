import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Folder, Globe, Key, Save, Trash2, User } from "lucide-react";
import { serverApi } from "../../galleries/api/serverApi";
import { LocalImage } from "../../../shared/components/LocalImage";
import { FormatsSection } from "../components/FormatsSection";
import { cardClass, inputClass, readOnlyInputClass, SectionTitle } from "../components/settingsUi";
import { activeLanguage } from "../../../shared/i18n";
import { keepColons } from "../../../shared/i18n/display";
import { errorText, openDialog } from "../../../shared/invoke";
import { useServerUrlStore } from "../stores/serverUrlStore";
import {
  DEFAULT_ENDPOINT,
  normalizeEndpoint,
  useSettingsStore,
  type AppSettings,
  type OwnerConfig,
} from "../stores/settingsStore";

const EMPTY_OWNER: OwnerConfig = { name: "", companyName: "", address: "", email: "", logoPath: "", watermarkPath: "" };

interface Result {
  ok: boolean;
  text: string;
}

const keyOf = (s: AppSettings) => s.apiKey || "";
const endpointOf = (s: AppSettings) => s.serverEndpoint || DEFAULT_ENDPOINT;
const rootOf = (s: AppSettings) => s.localRootFolder || "";

const label = "mb-2 flex items-center gap-2 text-sm font-medium text-gray-700 dark:text-gray-300";
const help = "mt-1 text-sm text-gray-500 dark:text-gray-400";
const greyButton =
  "rounded-lg bg-gray-100 px-4 py-2 text-sm font-medium text-gray-700 hover:bg-gray-200 disabled:cursor-not-allowed disabled:opacity-50 dark:bg-gray-700 dark:text-gray-200 dark:hover:bg-gray-600";

export default function SettingsPage() {
  const { t, i18n } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const loading = useSettingsStore((s) => s.loading);
  const storeError = useSettingsStore((s) => s.error);
  const [saveTried, setSaveTried] = useState(false);
  const saveSettings = useSettingsStore((s) => s.saveSettings);
  const setServerUrl = useServerUrlStore((s) => s.setUrl);

  const [apiKey, setApiKey] = useState(() => keyOf(settings));
  const [endpoint, setEndpoint] = useState(() => endpointOf(settings));
  const [rootFolder, setRootFolder] = useState(() => rootOf(settings));
  const [owner, setOwner] = useState<OwnerConfig>(() => settings.owner ?? EMPTY_OWNER);
  const [serverField, setServerField] = useState(() => useServerUrlStore.getState().url);
  const [serverResult, setServerResult] = useState<Result | null>(null);
  const [testing, setTesting] = useState(false);

  // A new record from the store (load or save) sets the form again.
  const [formFor, setFormFor] = useState(settings);
  if (formFor !== settings) {
    setFormFor(settings);
    setApiKey(keyOf(settings));
    setEndpoint(endpointOf(settings));
    setRootFolder(rootOf(settings));
    if (settings.owner) setOwner(settings.owner);
  }

  const saveAndTest = async () => {
    setServerUrl(serverField);
    setServerResult(null);
    if (useServerUrlStore.getState().url === "") {
      setServerResult({ ok: true, text: t("settings.selbrooke.removed") });
      return;
    }
    setTesting(true);
    try {
      await serverApi.test();
      setServerResult({ ok: true, text: t("settings.selbrooke.connected") });
    } catch (e) {
      setServerResult({ ok: false, text: errorText(e) });
    } finally {
      setTesting(false);
    }
  };

  const browseFolder = async () => {
    try {
      const answer = await openDialog({
        directory: true,
        multiple: false,
        title: t("settings.storage.select_folder_title"),
      });
      if (typeof answer === "string" && answer !== "") setRootFolder(answer);
    } catch (e) {
      console.error("Error selecting folder:", e);
    }
  };

  const selectWatermark = async () => {
    try {
      const answer = await openDialog({
        multiple: false,
        filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg"] }],
      });
      const path = Array.isArray(answer) ? answer[0] : answer;
      if (typeof path === "string" && path !== "") setOwner((o) => ({ ...o, watermarkPath: path }));
    } catch (e) {
      console.error("Error selecting watermark:", e);
    }
  };

  const save = async () => {
    setSaveTried(true);
    await saveSettings({
      apiKey,
      serverEndpoint: normalizeEndpoint(endpoint) || DEFAULT_ENDPOINT,
      localRootFolder: rootFolder,
      owner,
    });
    if (useSettingsStore.getState().error === null) window.alert(t("settings.save_success"));
  };

  const marked = activeLanguage(i18n.language);
  const languageButton = (code: "en" | "fr", text: string) => {
    const active = marked === code;
    return (
      <button
        type="button"
        aria-pressed={active}
        onClick={() => void i18n.changeLanguage(code)}
        className={`flex-1 rounded-lg border px-4 py-2 font-medium transition-colors ${
          active
            ? "border-primary-500 bg-primary-50 text-primary-700 dark:bg-primary-900/20 dark:text-primary-400"
            : "border-gray-300 text-gray-700 hover:bg-gray-50 dark:border-gray-600 dark:text-gray-300 dark:hover:bg-gray-700"
        }`}
      >
        {text}
      </button>
    );
  };

  const watermark = owner.watermarkPath ?? "";

  return (
    <div className="max-w-4xl space-y-6">
      <div>
        <h1 className="text-3xl font-bold text-gray-900 dark:text-white">{t("settings.title")}</h1>
        <p className="mt-1 text-gray-600 dark:text-gray-400">{t("settings.subtitle")}</p>
      </div>

      <section className={cardClass}>
        <h2 className="mb-2 text-xl font-semibold text-gray-900 dark:text-white">{t("settings.selbrooke.title")}</h2>
        <p className="mb-4 text-sm text-gray-500 dark:text-gray-400">
          {keepColons(t("settings.selbrooke.description"))}
        </p>
        <div className="flex gap-2">
          <input
            type="url"
            className={inputClass}
            aria-label={t("settings.selbrooke.title")}
            placeholder="http://192.168.1.10:5000"
            value={serverField}
            onChange={(e) => setServerField(e.target.value)}
          />
          <button
            type="button"
            onClick={saveAndTest}
            disabled={testing}
            className="shrink-0 rounded-lg bg-primary-600 px-4 py-2 text-sm font-medium text-white hover:bg-primary-700 disabled:cursor-not-allowed disabled:opacity-50"
          >
            {testing ? t("settings.selbrooke.testing") : t("settings.selbrooke.save")}
          </button>
        </div>
        {serverResult && (
          <p
            role="status"
            className={`mt-2 text-sm ${serverResult.ok ? "text-green-600 dark:text-green-400" : "text-red-600 dark:text-red-400"}`}
          >
            {serverResult.text}
          </p>
        )}
      </section>

      <section className={cardClass}>
        <SectionTitle icon={<Key className="h-5 w-5" />}>{t("settings.api.title")}</SectionTitle>
        <div className="space-y-4">
          <div>
            <label htmlFor="settings-endpoint" className={label}>
              <Globe className="h-4 w-4" />
              {t("settings.api.endpoint")}
            </label>
            <div className="flex gap-2">
              <input
                id="settings-endpoint"
                type="url"
                className={inputClass}
                placeholder={DEFAULT_ENDPOINT}
                value={endpoint}
                onChange={(e) => setEndpoint(e.target.value)}
              />
              <button
                type="button"
                className={`shrink-0 ${greyButton}`}
                disabled={endpoint === DEFAULT_ENDPOINT}
                onClick={() => setEndpoint(DEFAULT_ENDPOINT)}
              >
                {t("settings.api.endpoint_default")}
              </button>
            </div>
            <p className={help}>{t("settings.api.endpoint_help")}</p>
          </div>
          <div>
            <label htmlFor="settings-api-key" className={label}>
              <Key className="h-4 w-4" />
              {t("settings.api.api_key")}
            </label>
            <input
              id="settings-api-key"
              type="password"
              className={inputClass}
              placeholder={t("settings.api.api_key_placeholder")}
              value={apiKey}
              onChange={(e) => setApiKey(e.target.value)}
            />
          </div>
        </div>
      </section>

      <FormatsSection />

      <section className={cardClass}>
        <SectionTitle icon={<Globe className="h-5 w-5" />}>{t("settings.language.title")}</SectionTitle>
        <div className="flex gap-3">
          {languageButton("en", t("settings.language.english"))}
          {languageButton("fr", t("settings.language.french"))}
        </div>
      </section>

      <section className={cardClass}>
        <SectionTitle icon={<Folder className="h-5 w-5" />}>{t("settings.storage.title")}</SectionTitle>
        <label htmlFor="settings-root-folder" className={label}>
          <Folder className="h-4 w-4" />
          {t("settings.storage.root_folder")}
        </label>
        <div className="flex gap-2">
          <input
            id="settings-root-folder"
            type="text"
            readOnly
            className={readOnlyInputClass}
            placeholder={t("settings.storage.no_folder")}
            value={rootFolder}
          />
          <button type="button" className={`shrink-0 ${greyButton}`} onClick={browseFolder}>
            {t("common.browse")}
          </button>
        </div>
        <p className={help}>{t("settings.storage.folder_help")}</p>
      </section>

      <section className={cardClass}>
        <SectionTitle icon={<User className="h-5 w-5" />}>{t("settings.owner_info.title")}</SectionTitle>
        <p className={label}>{t("settings.owner_info.watermark")}</p>
        <div className="flex flex-wrap items-center gap-4">
          <div
            data-testid="watermark-preview"
            className="flex h-20 w-40 shrink-0 items-center justify-center overflow-hidden rounded-lg border border-gray-300 bg-gray-100 dark:border-gray-600 dark:bg-gray-700"
          >
            {watermark !== "" ? (
              <LocalImage src={watermark} alt="Watermark" className="max-h-full max-w-full object-contain" />
            ) : (
              <span className="px-2 text-center text-sm text-gray-400 italic">
                {t("settings.owner_info.no_watermark")}
              </span>
            )}
          </div>
          <button type="button" className={greyButton} onClick={selectWatermark}>
            {t("settings.owner_info.select_watermark")}
          </button>
          {watermark !== "" && (
            <button
              type="button"
              title="Remove watermark"
              aria-label="Remove watermark"
              onClick={() => setOwner((o) => ({ ...o, watermarkPath: "" }))}
              className="rounded-lg p-2 text-red-600 hover:bg-red-50 dark:text-red-400 dark:hover:bg-red-900/20"
            >
              <Trash2 className="h-4 w-4" />
            </button>
          )}
        </div>
        <p className={help}>{t("settings.owner_info.watermark_help")}</p>
      </section>

      <div className="flex flex-col items-end gap-2">
        <button
          type="button"
          onClick={save}
          disabled={loading}
          className="inline-flex items-center gap-2 rounded-lg bg-primary-600 px-6 py-2 font-medium text-white hover:bg-primary-700 disabled:cursor-not-allowed disabled:opacity-50"
        >
          <Save className="h-5 w-5" />
          {loading ? t("common.saving") : t("settings.save_settings")}
        </button>
        {saveTried && storeError && !loading && (
          <p role="alert" className="max-w-full text-sm text-red-600 [overflow-wrap:anywhere] dark:text-red-400">
            {keepColons(t("settings.save_failed", { error: storeError }))}
          </p>
        )}
      </div>
    </div>
  );
}
