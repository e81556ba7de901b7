import { ArrowRight, FolderOpen, Key } from "lucide-react";
import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { keepColons } from "../../../shared/i18n/display";
import { useSingleAction } from "../../../shared/useSingleAction";
import { DEFAULT_ENDPOINT, normalizeEndpoint, useSettingsStore } from "../stores/settingsStore";

const STEP = 1;

export default function SetupScreen() {
  const { t } = useTranslation();
  const saveSettings = useSettingsStore((s) => s.saveSettings);
  const error = useSettingsStore((s) => s.error);
  // The store's error is the failed start-up read until Continue was pressed once.
  const [tried, setTried] = useState(false);
  const [apiKey, setApiKey] = useState("");
  const [endpoint, setEndpoint] = useState(DEFAULT_ENDPOINT);
  const saving = useSingleAction();
  const busy = saving.busy;

  const canContinue = !busy && apiKey !== "" && endpoint !== "";

  const onContinue = async (event: FormEvent) => {
    event.preventDefault();
    if (apiKey === "" || endpoint === "" || !saving.claim()) return;
    setTried(true);
    await saveSettings({ apiKey, serverEndpoint: normalizeEndpoint(endpoint), initialized: true });
    // saved, the screen gives way to the pages: held until it is gone
    if (useSettingsStore.getState().settings.initialized) saving.leave();
    else saving.release();
  };

  return (
    <div className="flex min-h-screen items-center justify-center bg-gradient-to-br from-primary-50 to-primary-100 px-6 py-4 dark:from-gray-900 dark:to-gray-800">
      <div className="w-full max-w-2xl">
        <div className="mb-4 text-center">
          <div className="mx-auto mb-3 flex h-20 w-20 items-center justify-center rounded-2xl bg-primary-600">
            <FolderOpen className="text-white" size={48} aria-hidden="true" />
          </div>
          <h1 className="mb-1 text-4xl font-bold text-gray-900 dark:text-white">Welcome to Trevallion</h1>
          <p className="text-lg text-gray-600 dark:text-gray-400">Let's get you set up in just a few steps</p>
        </div>

        <form onSubmit={onContinue} noValidate className="rounded-2xl bg-white p-6 shadow-xl dark:bg-gray-800">
          <div className="mb-4">
            <div className="mb-2 flex items-center justify-between text-sm">
              <span className="text-gray-600 dark:text-gray-400">Step {STEP} of 1</span>
              <span className="font-medium text-primary-600">100%</span>
            </div>
            <div className="h-2 w-full rounded-full bg-gray-200 dark:bg-gray-700">
              <div className="h-2 w-full rounded-full bg-primary-600" />
            </div>
          </div>

          <div className="space-y-4">
            <div className="flex items-center gap-3">
              <div className="rounded-lg bg-primary-100 p-2.5 dark:bg-primary-900/20">
                <Key className="h-6 w-6 text-primary-600" aria-hidden="true" />
              </div>
              <h2 className="text-2xl font-bold text-gray-900 dark:text-white">Connect to Selbrooke</h2>
            </div>
            <p className="text-gray-600 dark:text-gray-400">
              Enter your Ketterby account key to connect your local gallery manager to the server.
            </p>

            <div>
              <label
                htmlFor="setup-api-key"
                className="mb-2 block text-sm font-medium text-gray-700 dark:text-gray-300"
              >
                Account Key
              </label>
              <input
                id="setup-api-key"
                type="password"
                value={apiKey}
                onChange={(e) => setApiKey(e.target.value)}
                placeholder="Enter your account key"
                className="w-full rounded-lg border border-gray-300 px-4 py-2 focus:ring-2 focus:ring-primary-500 focus:outline-none dark:border-gray-600 dark:bg-gray-700 dark:text-white"
              />
              <p className="mt-1 text-sm text-gray-500 dark:text-gray-400">
                The API has been sent to your email or is available in your Ketterby account.
              </p>
            </div>

            <div>
              <label
                htmlFor="setup-endpoint"
                className="mb-2 block text-sm font-medium text-gray-700 dark:text-gray-300"
              >
                Ketterby server
              </label>
              <input
                id="setup-endpoint"
                // text, not url: a url field would strip blanks before the Continue check sees them
                type="text"
                inputMode="url"
                value={endpoint}
                onChange={(e) => setEndpoint(e.target.value)}
                placeholder={DEFAULT_ENDPOINT}
                className="w-full rounded-lg border border-gray-300 px-4 py-2 focus:ring-2 focus:ring-primary-500 focus:outline-none dark:border-gray-600 dark:bg-gray-700 dark:text-white"
              />
              <p className="mt-1 text-sm text-gray-500 dark:text-gray-400">
                Leave the default address unless you were given another one (test environment).
              </p>
            </div>

            <button
              type="submit"
              disabled={!canContinue}
              className="flex w-full items-center justify-center gap-2 rounded-lg bg-primary-600 px-6 py-3 font-medium text-white transition-colors hover:bg-primary-700 disabled:cursor-not-allowed disabled:opacity-50"
            >
              Continue
              <ArrowRight className="h-5 w-5" aria-hidden="true" />
            </button>
            {error && !busy && (
              <p role="alert" className="text-sm text-red-600 [overflow-wrap:anywhere] dark:text-red-400">
                {keepColons(t(tried ? "settings.save_failed" : "settings.load_failed", { error }))}
              </p>
            )}
          </div>
        </form>

        <p className="mt-3 text-center text-sm text-gray-600 dark:text-gray-400">
          Need help? Check the documentation or contact support.
        </p>
      </div>
    </div>
  );
}
