import { useEffect, useState } from "react";
import { useNavigate, useParams, useSearchParams } from "react-router";
import { useTranslation } from "react-i18next";
import {
  ArrowLeft,
  CircleAlert,
  CircleCheck,
  Image as ImageIcon,
  QrCode,
  RefreshCw,
  Settings,
  Trash2,
  Upload,
} from "lucide-react";
import { ErrorNotice } from "../../../shared/components/ErrorNotice";
import { LocalImage } from "../../../shared/components/LocalImage";
import { VirtualGrid } from "../../../shared/components/VirtualGrid";
import { EditGalleryDialog } from "../components/EditGalleryDialog";
import { GalleryCardDialog } from "../../card/components/GalleryCardDialog";
import { confirmDeletion } from "../../../shared/confirm";
import { openDialog } from "../../../shared/invoke";
import { galleryFilePath } from "../../../shared/galleryFilePath";
import { useSingleAction } from "../../../shared/useSingleAction";
import { sourceOf, useGalleryStore, type GallerySource, type Picture } from "../stores/galleryStore";
import { usePublishingStore } from "../../publishing/stores/publishingStore";
import { useSettingsStore } from "../../settings/stores/settingsStore";

const IMAGE_EXTENSIONS = ["jpg", "jpeg", "png", "gif", "webp"];

// grid-cols-2 sm:grid-cols-3 lg:grid-cols-4 xl:grid-cols-5 2xl:grid-cols-6, in pixels
const PICTURE_COLUMNS: [number, number][] = [
  [0, 2],
  [640, 3],
  [1024, 4],
  [1280, 5],
  [1536, 6],
];

export function GalleryDetailPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { id } = useParams();
  const [searchParams] = useSearchParams();
  const source: GallerySource = searchParams.get("src") === "server" ? "server" : "local";

  const selectedGallery = useGalleryStore((s) => s.selectedGallery);
  const loading = useGalleryStore((s) => s.loading);
  const error = useGalleryStore((s) => s.error);
  const fetchGallery = useGalleryStore((s) => s.fetchGallery);
  const uploadPictures = useGalleryStore((s) => s.uploadPictures);
  const deletePicture = useGalleryStore((s) => s.deletePicture);
  const setGalleryThumbnail = useGalleryStore((s) => s.setGalleryThumbnail);
  const root = useSettingsStore((s) => s.settings.localRootFolder) || "";

  const [importing, setImporting] = useState(false);
  const [editOpen, setEditOpen] = useState(false);
  const [cardOpen, setCardOpen] = useState(false);
  const publishGallery = usePublishingStore((s) => s.publishGallery);

  useEffect(() => {
    if (id) void fetchGallery(id, source);
  }, [id, source, fetchGallery]);

  // A selection left from another gallery (or the other source) counts as none.
  const gallery =
    selectedGallery &&
    id !== undefined &&
    (selectedGallery.id === id || selectedGallery.galleryId === id) &&
    sourceOf(selectedGallery) === source
      ? selectedGallery
      : null;
  const run = usePublishingStore((s) => (gallery ? s.runs[gallery.galleryId] : undefined));
  const publishing = run !== undefined;

  // Each held through its question, its command and the re-read of the gallery:
  // a second click meanwhile would land on whatever picture has moved under it.
  const removing = useSingleAction();
  const settingCover = useSingleAction();
  // A run that ends at once (nothing to send) takes the rest of the double click with it.
  const startingPublish = useSingleAction();
  // Held from before the chooser opens: a double click opens one chooser and makes one import.
  const importAction = useSingleAction();

  const startImport = async () => {
    if (!importAction.claim()) return;
    try {
      let answer: string | string[] | null;
      try {
        answer = await openDialog({
          multiple: true,
          filters: [{ name: "Images", extensions: IMAGE_EXTENSIONS }],
        });
      } catch (err) {
        console.error("Error selecting files:", err);
        return;
      }
      const paths = answer === null ? [] : Array.isArray(answer) ? answer : [answer];
      if (paths.length === 0 || !id) return;
      setImporting(true);
      try {
        await uploadPictures(id, paths, source);
      } finally {
        setImporting(false);
      }
    } finally {
      importAction.release();
    }
  };

  const removePicture = async (picture: Picture) => {
    if (!id || !removing.claim()) return;
    // The picture clicked on, whatever the card shows once the question is answered.
    const fileName = picture.originalFileName;
    try {
      const yes = await confirmDeletion(t("galleries.detail.delete_confirm"), t("galleries.detail.delete_picture"));
      if (yes) await deletePicture(id, fileName, source);
    } finally {
      removing.release();
    }
  };

  const setCover = async (picture: Picture) => {
    if (!id || !settingCover.claim()) return;
    const { id: pictureId, thumbnailPath } = picture;
    try {
      await setGalleryThumbnail(id, pictureId, thumbnailPath, source);
    } finally {
      settingCover.release();
    }
  };

  const publish = async (target: NonNullable<typeof gallery>) => {
    if (!startingPublish.claim()) return;
    try {
      await publishGallery(target, root, useGalleryStore.getState());
    } finally {
      startingPublish.release();
    }
  };

  if (loading && !gallery) {
    return (
      <div className="flex flex-col items-center justify-center py-24">
        <RefreshCw size={32} className="mb-4 animate-spin text-primary-600" />
        <p className="text-gray-500 dark:text-gray-400">{t("galleries.detail.loading")}</p>
      </div>
    );
  }

  if (!gallery) {
    return (
      <div className="flex flex-col items-center justify-center py-24">
        <CircleAlert size={64} className="mb-4 text-gray-300" />
        <h2 className="mb-2 text-xl font-semibold text-gray-900 dark:text-white">{t("galleries.detail.not_found")}</h2>
        {error && (
          <p
            role="alert"
            className="mb-2 max-w-xl text-center text-sm text-red-600 [overflow-wrap:anywhere] dark:text-red-400"
          >
            {error}
          </p>
        )}
        <button type="button" onClick={() => navigate("/galleries")} className="text-primary-600 hover:underline">
          {t("galleries.detail.back")}
        </button>
      </div>
    );
  }

  const pictures = gallery.pictures ?? [];
  const isServer = source === "server";

  let serverState = "";
  if (isServer) {
    if (!gallery.shouldSync) serverState = t("galleries.server.not_published");
    else if (gallery.cloudSyncError) serverState = t("galleries.server.sync_error");
    else if (gallery.syncedToCloud) serverState = t("galleries.server.published");
    else serverState = t("galleries.server.publishing");
  }

  const importButtonClass =
    "flex items-center gap-2 rounded-lg bg-primary-600 px-4 py-2 text-white hover:bg-primary-700 disabled:cursor-not-allowed disabled:opacity-70";

  return (
    <div className="space-y-6">
      <div className="flex flex-wrap items-start justify-between gap-4">
        <div className="flex items-start gap-4">
          <button
            type="button"
            aria-label={t("common.back")}
            onClick={() => navigate("/galleries")}
            className="rounded-full p-2 text-gray-700 hover:bg-gray-100 dark:text-gray-300 dark:hover:bg-gray-700"
          >
            <ArrowLeft size={20} />
          </button>
          <div>
            <h1 className="text-2xl font-bold text-gray-900 dark:text-white">{gallery.name}</h1>
            {gallery.description && <p className="text-gray-600 dark:text-gray-400">{gallery.description}</p>}
            <div className="mt-1 flex flex-wrap items-center gap-2 text-sm text-gray-500" data-testid="gallery-facts">
              <span>ID: {gallery.galleryId}</span>
              <span>•</span>
              <span>{t("galleries.detail.photos_count", { count: pictures.length })}</span>
              <span>•</span>
              {gallery.isPublic ? (
                <span className="font-medium text-green-600">{t("galleries.public")}</span>
              ) : (
                <span className="text-gray-500">{t("galleries.private")}</span>
              )}
              {gallery.syncedToCloud && (
                <>
                  <span>•</span>
                  <span className="flex items-center gap-1 text-primary-600" data-testid="synced-fact">
                    <CircleCheck size={14} />
                    {t("galleries.synced")}
                  </span>
                </>
              )}
            </div>
          </div>
        </div>

        <div className="flex items-center gap-2">
          {isServer ? (
            <span className="text-sm text-gray-500" title={gallery.cloudSyncError ?? ""}>
              {serverState}
            </span>
          ) : (
            <button
              type="button"
              title={t("galleries.detail.sync_cloud")}
              aria-label={t("galleries.detail.sync_cloud")}
              disabled={publishing}
              onClick={() => void publish(gallery)}
              className={`rounded-lg p-2 hover:bg-gray-100 dark:hover:bg-gray-700 ${
                publishing ? "text-blue-600" : "text-gray-700 dark:text-gray-300"
              }`}
            >
              <RefreshCw size={20} className={publishing ? "animate-spin" : ""} />
            </button>
          )}
          <button
            type="button"
            title={t("galleries.card.open")}
            aria-label={t("galleries.card.open")}
            onClick={() => setCardOpen(true)}
            className="rounded-lg p-2 text-gray-700 hover:bg-gray-100 dark:text-gray-300 dark:hover:bg-gray-700"
          >
            <QrCode size={20} />
          </button>
          <button
            type="button"
            title={t("galleries.detail.settings")}
            aria-label={t("galleries.detail.settings")}
            onClick={() => setEditOpen(true)}
            className="rounded-lg p-2 text-gray-700 hover:bg-gray-100 dark:text-gray-300 dark:hover:bg-gray-700"
          >
            <Settings size={20} />
          </button>
          <button type="button" disabled={importing} onClick={() => void startImport()} className={importButtonClass}>
            <Upload size={20} />
            {importing ? t("galleries.detail.uploading") : t("galleries.detail.add_photos")}
          </button>
        </div>
      </div>

      {error && <ErrorNotice>{t("galleries.detail.action_failed", { error })}</ErrorNotice>}

      {run && (
        <div
          role="status"
          className="flex items-center justify-between rounded-lg bg-blue-50 p-4 text-blue-800 dark:bg-blue-900/20 dark:text-blue-300"
        >
          <div className="flex items-center gap-3">
            <div className="h-4 w-4 animate-spin rounded-full border-2 border-blue-600 border-t-transparent" />
            <span data-testid="publish-status">{t(run.status.key, run.status.params)}</span>
          </div>
          {run.progress > 0 && (
            <span className="font-mono" data-testid="publish-progress">
              {run.progress}%
            </span>
          )}
        </div>
      )}

      {pictures.length === 0 ? (
        <div className="rounded-lg border-2 border-dashed border-gray-300 p-12 text-center dark:border-gray-600">
          <div className="mx-auto mb-4 flex h-16 w-16 items-center justify-center bg-white dark:bg-gray-800">
            <ImageIcon size={40} className="text-gray-400" />
          </div>
          <h3 className="mb-2 text-lg font-medium text-gray-900 dark:text-white">
            {t("galleries.detail.no_photos_title")}
          </h3>
          <p className="mb-4 text-gray-500 dark:text-gray-400">{t("galleries.detail.no_photos_desc")}</p>
          <button
            type="button"
            disabled={importing}
            onClick={() => void startImport()}
            className={`mx-auto ${importButtonClass}`}
          >
            {t("galleries.detail.select_photos")}
          </button>
        </div>
      ) : (
        <VirtualGrid
          items={pictures}
          itemKey={(picture) => picture.id}
          className="grid grid-cols-2 gap-4 sm:grid-cols-3 lg:grid-cols-4 xl:grid-cols-5 2xl:grid-cols-6"
          columns={PICTURE_COLUMNS}
          gap={16}
          rowHeight={240}
          renderItem={(picture) => (
            <div
              data-testid="picture-card"
              className="gallery-card overflow-hidden rounded-lg bg-white shadow dark:bg-gray-800"
            >
              <div className="relative aspect-square">
                <LocalImage
                  src={galleryFilePath(root, gallery.galleryId, picture.thumbnailPath)}
                  alt={picture.originalFileName}
                  className="h-full w-full object-cover"
                />
                <div className="gallery-overlay absolute inset-0 z-10 flex flex-col items-center justify-center gap-2 bg-black/60 p-2 backdrop-blur-[1px]">
                  <button
                    type="button"
                    title={t("galleries.detail.set_cover")}
                    aria-label={t("galleries.detail.set_cover")}
                    onClick={(e) => {
                      e.stopPropagation();
                      void setCover(picture);
                    }}
                    className="overlay-pill bg-white text-gray-900"
                  >
                    <ImageIcon size={14} className="shrink-0" />
                    <span className="overlay-label">{t("galleries.detail.set_cover")}</span>
                  </button>
                  <button
                    type="button"
                    title={t("galleries.detail.delete_picture")}
                    aria-label={t("galleries.detail.delete_picture")}
                    onClick={(e) => {
                      e.stopPropagation();
                      void removePicture(picture);
                    }}
                    className="overlay-pill bg-red-600 text-white"
                  >
                    <Trash2 size={14} className="shrink-0" />
                    <span className="overlay-label">{t("galleries.detail.delete_picture")}</span>
                  </button>
                </div>
              </div>
              <div className="flex items-center justify-between gap-2 p-2">
                <span className="truncate text-sm text-gray-700 dark:text-gray-300" title={picture.originalFileName}>
                  {picture.originalFileName}
                </span>
                {picture.syncedToCloud && (
                  <span title={t("galleries.synced")}>
                    <CircleCheck size={16} className="shrink-0 text-primary-600" />
                  </span>
                )}
              </div>
            </div>
          )}
        />
      )}

      {cardOpen && <GalleryCardDialog gallery={{ ...gallery, source }} onClose={() => setCardOpen(false)} />}
      {editOpen && <EditGalleryDialog gallery={gallery} onClose={() => setEditOpen(false)} />}
    </div>
  );
}

export default GalleryDetailPage;
