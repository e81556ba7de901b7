import { CircleAlert, CircleCheck, Trash2, TriangleAlert, type LucideIcon } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useDeliveryStore } from "../stores/deliveryStore";
import { useSettingsStore } from "../../settings/stores/settingsStore";
import { useSyncLogStore, type SyncLevel } from "../stores/syncLogStore";

const LEVELS: Record<SyncLevel, { icon: LucideIcon; color: string }> = {
  Info: { icon: CircleCheck, color: "text-primary-600 dark:text-primary-400" },
  Warning: { icon: TriangleAlert, color: "text-amber-600 dark:text-amber-400" },
  Error: { icon: CircleAlert, color: "text-red-600 dark:text-red-400" },
};

const two = (n: number) => String(n).padStart(2, "0");

/** DD/MM/YYYY HH:MM:SS in local time, the same in every language. */
export function formatEntryTime(at: string): string {
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) return at;
  return (
    `${two(d.getDate())}/${two(d.getMonth() + 1)}/${String(d.getFullYear()).padStart(4, "0")} ` +
    `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
  );
}

/** Local time of day with seconds, in the language's usual form. */
export function formatLastRun(lastRun: number | null, language: string): string {
  if (lastRun === null) return "—";
  const options: Intl.DateTimeFormatOptions = { hour: "numeric", minute: "2-digit", second: "2-digit" };
  try {
    return new Date(lastRun).toLocaleTimeString(language, options);
  } catch {
    return new Date(lastRun).toLocaleTimeString(undefined, options);
  }
}

function Tile({ caption, value, note }: { caption: string; value: ReactNode; note: ReactNode }) {
  return (
    <div className="rounded-lg bg-white p-4 shadow dark:bg-gray-800">
      <p className="text-xs uppercase tracking-wider text-gray-500 dark:text-gray-400">{caption}</p>
      <div className="mt-1 font-semibold text-gray-900 dark:text-white">{value}</div>
      <p className="mt-1 text-xs text-gray-500 [overflow-wrap:anywhere] dark:text-gray-400">{note}</p>
    </div>
  );
}

export default function SyncPage() {
  const { t, i18n } = useTranslation();
  const entries = useSyncLogStore((s) => s.entries);
  const clear = useSyncLogStore((s) => s.clear);
  const pending = useDeliveryStore((s) => s.pending);
  const failed = useDeliveryStore((s) => s.failed);
  const running = useDeliveryStore((s) => s.running);
  const lastRun = useDeliveryStore((s) => s.lastRun);
  const error = useDeliveryStore((s) => s.error);
  const serverEndpoint = useSettingsStore((s) => s.settings.serverEndpoint);
  const [problemsOnly, setProblemsOnly] = useState(false);

  const shown = problemsOnly ? entries.filter((e) => e.level !== "Info") : entries;

  return (
    <div className="space-y-6">
      <div>
        <h1 className="text-3xl font-bold text-gray-900 dark:text-white">{t("sync.title")}</h1>
        <p className="text-gray-600 dark:text-gray-400">{t("sync.subtitle")}</p>
      </div>

      {/* three side by side once the page itself is wide enough for their notes */}
      <div className="@container">
        <div className="grid grid-cols-1 gap-4 @2xl:grid-cols-3">
          <Tile
            caption={t("sync.cloud")}
            value={
              <span className="flex items-center gap-2">
                <span
                  data-testid="reachability-dot"
                  className={`inline-block h-2.5 w-2.5 rounded-full ${error ? "bg-red-500" : "bg-primary-500"}`}
                />
                {error ? t("sync.unreachable") : t("sync.reachable")}
              </span>
            }
            note={serverEndpoint ?? ""}
          />
          <Tile
            caption={t("sync.originals")}
            value={running ? t("sync.sending") : t("sync.waiting", { count: pending.length })}
            note={failed.length > 0 ? t("sync.failed", { count: failed.length }) : t("sync.originals_hint")}
          />
          <Tile
            caption={t("sync.last_check")}
            value={formatLastRun(lastRun, i18n.language)}
            note={t("sync.last_check_hint")}
          />
        </div>
      </div>

      <div className="rounded-lg bg-white shadow dark:bg-gray-800">
        <div className="flex flex-wrap items-center justify-between gap-2 border-b border-gray-200 px-4 py-3 dark:border-gray-700">
          <h2 id="sync-history-title" className="font-semibold text-gray-900 dark:text-white">
            {t("sync.history")}
          </h2>
          <div className="flex items-center gap-4 text-sm text-gray-500 dark:text-gray-400">
            <label className="flex items-center gap-2">
              <input type="checkbox" checked={problemsOnly} onChange={(e) => setProblemsOnly(e.target.checked)} />
              {t("sync.problems_only")}
            </label>
            <button
              type="button"
              title={t("sync.clear")}
              onClick={clear}
              className="flex items-center gap-1 hover:text-red-600 dark:hover:text-red-400"
            >
              <Trash2 className="h-4 w-4" />
              {t("sync.clear")}
            </button>
          </div>
        </div>

        {shown.length === 0 ? (
          <p className="px-4 py-3 text-sm text-gray-500 dark:text-gray-400">{t("sync.empty")}</p>
        ) : (
          // Takes the focus so that the arrow keys, Page Up/Down, Home and End scroll it.
          <ul
            tabIndex={0}
            aria-labelledby="sync-history-title"
            className="sync-list max-h-[28rem] divide-y divide-gray-100 overflow-y-auto dark:divide-gray-700"
          >
            {shown.map((entry) => {
              const level = LEVELS[entry.level] ?? LEVELS.Info;
              const Icon = level.icon;
              return (
                <li key={entry.id} className="sync-row items-center gap-x-3 gap-y-1 px-4 py-2 text-sm">
                  <span className="sync-time whitespace-nowrap tabular-nums text-gray-500 dark:text-gray-400">
                    {formatEntryTime(entry.at)}
                  </span>
                  <Icon className={`sync-icon h-4 w-4 ${level.color}`} aria-label={entry.level} />
                  <span className="sync-kind text-xs text-gray-500 dark:text-gray-400">
                    {t(`sync.kind.${entry.kind}`)}
                  </span>
                  <span
                    className={`sync-message [overflow-wrap:anywhere] ${
                      entry.level === "Info" ? "text-gray-800 dark:text-gray-200" : level.color
                    }`}
                  >
                    {entry.message}
                  </span>
                  {entry.galleryId ? (
                    <code className="sync-id text-xs text-gray-500 [overflow-wrap:anywhere] dark:text-gray-400">
                      {entry.galleryId}
                    </code>
                  ) : (
                    <span className="sync-id" />
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </div>
  );
}
