import { useEffect, useEffectEvent, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { isAxiosError } from "axios";
import { ArrowDown, ArrowUp, CloudDownload, Plus, Save, Tag, Trash2 } from "lucide-react";
import { formatsApi, type PriceFormat } from "../../publishing/api/onlineClient";
import { keepColons } from "../../../shared/i18n/display";
import { errorText } from "../../../shared/invoke";
import { useSingleAction } from "../../../shared/useSingleAction";
import { useSettingsStore } from "../stores/settingsStore";
import { cardClass, inputClass, SectionTitle } from "./settingsUi";

/** A format as edited; `priceText` keeps the price field's text while the user types. */
interface Row {
  format: PriceFormat;
  priceText: string | null;
}

interface Message {
  ok: boolean;
  text: string;
}

const NAME_MAX = 100;

function toPrice(value: unknown): number {
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) ? n : 0;
}

const toRows = (formats: PriceFormat[]): Row[] => formats.map((format) => ({ format, priceText: null }));

/** Validity of the list: named, names unique (trimmed, any case), prices not negative. */
export function formatsValid(formats: PriceFormat[]): boolean {
  const seen = new Set<string>();
  for (const f of formats) {
    const name = String(f.name ?? "").trim();
    if (name === "") return false;
    const key = name.toLowerCase();
    if (seen.has(key)) return false;
    seen.add(key);
    if (!(toPrice(f.price) >= 0)) return false;
  }
  return true;
}

/** The list as it is sent: trimmed names, numeric prices, positions as `sortOrder`. */
export function formatsToSave(formats: PriceFormat[]): PriceFormat[] {
  return formats.map((f, i) => ({ ...f, name: String(f.name ?? "").trim(), price: toPrice(f.price), sortOrder: i }));
}

function failureDetail(error: unknown): string {
  if (isAxiosError(error) && error.response && typeof error.response.data === "string") return error.response.data;
  return errorText(error);
}

/** A reply the list can take; anything else counts as a failure without detail. */
function asList(reply: unknown): PriceFormat[] {
  if (!Array.isArray(reply) || !reply.every((f) => f !== null && typeof f === "object")) throw new Error("");
  return reply as PriceFormat[];
}

export function FormatsSection() {
  const { t } = useTranslation();
  const apiKey = useSettingsStore((s) => s.settings.apiKey);
  const serverEndpoint = useSettingsStore((s) => s.settings.serverEndpoint);

  const [rows, setRows] = useState<Row[]>([]);
  const [loading, setLoading] = useState(false);
  const saving = useSingleAction();
  // one flag for the controls, whichever of the two runs
  const busy = loading || saving.busy;
  const [changed, setChanged] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);

  const failure = (key: string, error: unknown): Message => ({
    ok: false,
    text: `${t(key)} ${failureDetail(error)}`.trim(),
  });

  // The list is reloaded only when the key or the address changes.
  const [loadedFor, setLoadedFor] = useState<{ apiKey: unknown; serverEndpoint: unknown } | null>(null);
  if (loadedFor === null || loadedFor.apiKey !== apiKey || loadedFor.serverEndpoint !== serverEndpoint) {
    setLoadedFor({ apiKey, serverEndpoint });
    if (apiKey) {
      setLoading(true);
      setMessage(null);
    }
  }
  const loadFailed = useEffectEvent((e: unknown) => setMessage(failure("settings.formats.load_failed", e)));

  useEffect(() => {
    if (!apiKey) return;
    formatsApi
      .getFormats()
      .then((reply) => {
        setRows(toRows(asList(reply)));
        setChanged(false);
      })
      .catch((e) => loadFailed(e))
      .finally(() => setLoading(false));
  }, [apiKey, serverEndpoint]);

  const formats = useMemo(() => rows.map((r) => r.format), [rows]);
  const valid = useMemo(() => formatsValid(formats), [formats]);

  const edit = (next: Row[]) => {
    setRows(next);
    setChanged(true);
  };
  const update = (index: number, change: (row: Row) => Row) =>
    edit(rows.map((row, i) => (i === index ? change(row) : row)));
  const move = (index: number, by: -1 | 1) => {
    const next = [...rows];
    [next[index], next[index + by]] = [next[index + by], next[index]];
    edit(next);
  };
  const add = () =>
    edit([
      ...rows,
      { format: { id: null, name: "", price: 0, isDigital: false, sortOrder: rows.length }, priceText: null },
    ]);

  const save = async () => {
    if (!saving.claim()) return;
    setMessage(null);
    try {
      const reply = asList(await formatsApi.saveFormats(formatsToSave(formats)));
      setRows(toRows(reply));
      setChanged(false);
      setMessage({ ok: true, text: t("settings.formats.saved") });
    } catch (e) {
      setMessage(failure("settings.formats.save_failed", e));
    } finally {
      saving.release();
    }
  };

  const iconButton =
    "rounded-lg p-2 text-gray-500 hover:bg-gray-100 disabled:opacity-30 dark:text-gray-400 dark:hover:bg-gray-700";

  return (
    <section className={cardClass}>
      <SectionTitle icon={<Tag className="h-5 w-5" />}>{t("settings.formats.title")}</SectionTitle>
      <p className="mb-1 text-sm text-gray-500 dark:text-gray-400">{keepColons(t("settings.formats.description"))}</p>
      <p className="mb-4 text-sm text-gray-500 dark:text-gray-400">{t("settings.formats.digital_help")}</p>

      {/* Each row one line of three parts: the name takes the free width (never under
          7.5rem), the price and the buttons have fixed widths, so the columns line up. */}
      <div className="flex flex-col gap-3">
        {rows.map((row, index) => {
          const { format } = row;
          const key = format.id !== null && format.id !== undefined ? String(format.id) : `new-${index}`;
          return (
            <div key={key} className="flex items-center gap-3" data-testid="format-row">
              <div className="relative min-w-30 flex-1">
                <input
                  type="text"
                  className={`${inputClass} ${format.isDigital ? "pr-9" : ""}`}
                  value={format.name ?? ""}
                  maxLength={NAME_MAX}
                  placeholder={t("settings.formats.name")}
                  aria-label={t("settings.formats.name")}
                  onChange={(e) =>
                    update(index, (r) => ({ ...r, format: { ...r.format, name: e.target.value.slice(0, NAME_MAX) } }))
                  }
                />
                {format.isDigital && (
                  <CloudDownload
                    role="img"
                    aria-label={t("settings.formats.digital")}
                    className="absolute top-1/2 right-3 h-4 w-4 -translate-y-1/2 text-gray-400"
                  />
                )}
              </div>
              <div className="flex w-32 shrink-0 items-center gap-2">
                <input
                  type="number"
                  min={0}
                  step={0.01}
                  className={inputClass}
                  value={row.priceText ?? String(format.price ?? "")}
                  aria-label={t("settings.formats.price")}
                  onChange={(e) => {
                    const text = e.target.value;
                    update(index, (r) => ({
                      priceText: text,
                      format: { ...r.format, price: text === "" ? 0 : Number(text) },
                    }));
                  }}
                />
                <span className="text-gray-500 dark:text-gray-400">€</span>
              </div>
              {/* the arrows at the block's start, so they line up whatever follows them */}
              <div className="grid w-36 shrink-0 grid-cols-[auto_auto_minmax(0,1fr)] items-center">
                <button
                  type="button"
                  className={iconButton}
                  title={t("settings.formats.up")}
                  aria-label={t("settings.formats.up")}
                  disabled={index === 0}
                  onClick={() => move(index, -1)}
                >
                  <ArrowUp className="h-4 w-4" />
                </button>
                <button
                  type="button"
                  className={iconButton}
                  title={t("settings.formats.down")}
                  aria-label={t("settings.formats.down")}
                  disabled={index === rows.length - 1}
                  onClick={() => move(index, 1)}
                >
                  <ArrowDown className="h-4 w-4" />
                </button>
                <div className="flex min-w-0 items-center justify-end">
                  {format.isDigital ? (
                    <span className="rounded-full bg-primary-100 px-2 py-0.5 text-center text-xs leading-tight font-medium text-primary-700 dark:bg-primary-900/30 dark:text-primary-300">
                      {t("settings.formats.digital")}
                    </span>
                  ) : (
                    <button
                      type="button"
                      className="rounded-lg p-2 text-red-600 hover:bg-red-50 dark:text-red-400 dark:hover:bg-red-900/20"
                      title={t("settings.formats.remove")}
                      aria-label={t("settings.formats.remove")}
                      onClick={() => edit(rows.filter((_, i) => i !== index))}
                    >
                      <Trash2 className="h-4 w-4" />
                    </button>
                  )}
                </div>
              </div>
            </div>
          );
        })}
      </div>

      <div className="mt-4 flex flex-wrap items-center justify-between gap-3">
        <button
          type="button"
          onClick={add}
          disabled={busy}
          className="inline-flex items-center gap-2 rounded-lg bg-gray-100 px-4 py-2 text-sm font-medium text-gray-700 hover:bg-gray-200 disabled:opacity-50 dark:bg-gray-700 dark:text-gray-200 dark:hover:bg-gray-600"
        >
          <Plus className="h-4 w-4" />
          {t("settings.formats.add")}
        </button>
        <div className="flex flex-wrap items-center gap-3">
          {message && (
            <span
              role="status"
              className={`text-sm ${message.ok ? "text-green-600 dark:text-green-400" : "text-red-600 dark:text-red-400"}`}
            >
              {message.text}
            </span>
          )}
          <button
            type="button"
            onClick={save}
            disabled={busy || !changed || !valid}
            className="inline-flex items-center gap-2 rounded-lg bg-primary-600 px-4 py-2 text-sm font-medium text-white hover:bg-primary-700 disabled:cursor-not-allowed disabled:opacity-50"
          >
            <Save className="h-4 w-4" />
            {busy ? t("common.saving") : t("settings.formats.save")}
          </button>
        </div>
      </div>
    </section>
  );
}

export default FormatsSection;
