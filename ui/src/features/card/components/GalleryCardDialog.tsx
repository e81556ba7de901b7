import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Check, Copy, Download, Printer, TriangleAlert } from "lucide-react";
import { canvasToPng, cardFileName, renderCard, type CardData, type CardLabels } from "../drawing/cardImage";
import { printCard } from "../drawing/printCard";
import { galleryPublicUrl, publicSiteBase } from "../publicAddress";
import { DialogFrame } from "../../../shared/components/DialogFrame";
import { keepColons } from "../../../shared/i18n/display";
import { errorText, saveDialog, writeFile } from "../../../shared/invoke";
import { sourceOf, type UiGallery } from "../../galleries/galleryModel";
import { DEFAULT_ENDPOINT, useSettingsStore } from "../../settings/stores/settingsStore";

/** The members of a page gallery that the card needs. */
export type CardGallery = Pick<UiGallery, "name" | "galleryId" | "source" | "syncedToCloud" | "shouldSync">;

export interface GalleryCardDialogProps {
  gallery: CardGallery;
  onClose: () => void;
}

const COPIED_MS = 2000;

function isPublished(gallery: CardGallery): boolean {
  if (sourceOf(gallery) === "server") return gallery.shouldSync === true && gallery.syncedToCloud === true;
  return gallery.syncedToCloud === true;
}

export function GalleryCardDialog({ gallery, onClose }: GalleryCardDialogProps) {
  const { t } = useTranslation();
  const serverEndpoint = useSettingsStore((s) => s.settings.serverEndpoint);
  const owner = useSettingsStore((s) => s.settings.owner);

  const [image, setImage] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [savedPath, setSavedPath] = useState<string | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const { name, galleryId } = gallery;
  const data = useMemo<CardData>(() => {
    const base = publicSiteBase(serverEndpoint || DEFAULT_ENDPOINT);
    const photographer = owner?.companyName ? owner.companyName : owner?.name ? owner.name : null;
    return { name, galleryId, url: galleryPublicUrl(base, galleryId), photographer };
  }, [name, galleryId, serverEndpoint, owner]);
  const labels = useMemo<CardLabels>(
    () => ({ idLabel: t("galleries.card.id_label"), scanHint: t("galleries.card.scan_hint") }),
    [t],
  );

  useEffect(() => {
    let current = true;
    renderCard(data, labels).then(
      (canvas) => {
        if (current) setImage(canvas.toDataURL("image/png"));
      },
      (e) => {
        if (current) setError(errorText(e));
      },
    );
    return () => {
      current = false;
    };
  }, [data, labels]);

  useEffect(
    () => () => {
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    },
    [],
  );

  const copyLink = async () => {
    try {
      await navigator.clipboard.writeText(data.url);
      setCopied(true);
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch {
      setError(t("galleries.card.copy_failed"));
    }
  };

  const print = () => {
    if (image) printCard(image, gallery.name);
  };

  const save = async () => {
    setError(null);
    try {
      const path = await saveDialog({
        defaultPath: cardFileName(data, t("galleries.card.file_prefix")),
        filters: [{ name: "PNG", extensions: ["png"] }],
      });
      if (!path) return;
      const canvas = await renderCard(data, labels);
      const bytes = await canvasToPng(canvas);
      await writeFile(path, bytes);
      setSavedPath(path);
    } catch (e) {
      setError(`${t("galleries.card.save_failed")} ${errorText(e)}`);
    }
  };

  const button =
    "inline-flex items-center gap-2 rounded-lg px-4 py-2 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50";

  return (
    <DialogFrame title={t("galleries.card.title")} titleId="gallery-card-title" closeOnBackdrop onClose={onClose}>
      <div className="space-y-4 p-6">
        {!isPublished(gallery) && (
          <div className="flex items-start gap-2 rounded-lg border border-yellow-300 bg-yellow-50 p-3 text-sm text-yellow-800 dark:border-yellow-700 dark:bg-yellow-900/30 dark:text-yellow-200">
            <TriangleAlert className="mt-0.5 h-4 w-4 shrink-0" />
            <span>{keepColons(t("galleries.card.not_published"))}</span>
          </div>
        )}

        <div className="flex min-h-[220px] items-center justify-center rounded-lg bg-gray-100 p-4 dark:bg-gray-900">
          {image ? (
            <img src={image} alt={t("galleries.card.title")} className="w-full max-w-lg shadow-lg" />
          ) : (
            <span className="text-gray-500 dark:text-gray-400">{t("common.loading")}</span>
          )}
        </div>

        <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-2 text-sm">
          <dt className="font-medium text-gray-500 dark:text-gray-400">{t("galleries.card.name")}</dt>
          <dd className="text-gray-900 dark:text-white">{gallery.name}</dd>
          <dt className="font-medium text-gray-500 dark:text-gray-400">{t("galleries.card.id_label")}</dt>
          <dd className="font-mono text-gray-900 dark:text-white">{gallery.galleryId}</dd>
          <dt className="font-medium text-gray-500 dark:text-gray-400">{t("galleries.card.url")}</dt>
          <dd className="break-all text-primary-600 dark:text-primary-400">{data.url}</dd>
        </dl>

        {error && <p className="text-sm text-red-600 dark:text-red-400">{keepColons(error)}</p>}
        {savedPath && (
          <p className="text-sm text-green-600 dark:text-green-400">
            {keepColons(t("galleries.card.saved", { path: savedPath }))}
          </p>
        )}

        <div className="flex flex-wrap justify-end gap-2">
          <button
            type="button"
            onClick={copyLink}
            className={`${button} bg-gray-100 text-gray-700 hover:bg-gray-200 dark:bg-gray-700 dark:text-gray-200 dark:hover:bg-gray-600`}
          >
            {copied ? (
              <>
                <Check className="h-4 w-4 text-green-600" />
                {t("galleries.card.copied")}
              </>
            ) : (
              <>
                <Copy className="h-4 w-4" />
                {t("galleries.card.copy_link")}
              </>
            )}
          </button>
          <button
            type="button"
            onClick={print}
            disabled={!image}
            className={`${button} bg-gray-100 text-gray-700 hover:bg-gray-200 dark:bg-gray-700 dark:text-gray-200 dark:hover:bg-gray-600`}
          >
            <Printer className="h-4 w-4" />
            {t("galleries.card.print")}
          </button>
          <button
            type="button"
            onClick={save}
            disabled={!image}
            className={`${button} bg-primary-600 text-white hover:bg-primary-700`}
          >
            <Download className="h-4 w-4" />
            {t("galleries.card.save")}
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}

export default GalleryCardDialog;
