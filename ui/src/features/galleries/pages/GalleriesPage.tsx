import { useEffect, useState } from "react";
import { Link } from "react-router";
import { useTranslation } from "react-i18next";
import { Image as ImageIcon, Plus, Search } from "lucide-react";
import { GalleryCover } from "../components/GalleryCover";
import { useLocalListError } from "../components/useLocalListError";
import { CreateGalleryDialog } from "../components/CreateGalleryDialog";
import { ErrorNotice } from "../../../shared/components/ErrorNotice";
import { keepColons } from "../../../shared/i18n/display";
import { VirtualGrid } from "../../../shared/components/VirtualGrid";
import { galleryLink, sourceOf, useGalleryStore } from "../stores/galleryStore";

// grid-cols-1 md:grid-cols-2 lg:grid-cols-3 xl:grid-cols-4, in pixels
const COLUMNS: [number, number][] = [
  [0, 1],
  [768, 2],
  [1024, 3],
  [1280, 4],
];

export function GalleriesPage() {
  const { t } = useTranslation();
  const galleries = useGalleryStore((s) => s.galleries);
  const loading = useGalleryStore((s) => s.loading);
  const serverError = useGalleryStore((s) => s.serverError);
  const error = useLocalListError();
  const fetchGalleries = useGalleryStore((s) => s.fetchGalleries);
  const [createOpen, setCreateOpen] = useState(false);
  const [search, setSearch] = useState("");

  useEffect(() => {
    void fetchGalleries();
  }, [fetchGalleries]);

  // A fetch over a list already shown keeps the grid (and its cards) in place.
  const waiting = loading && galleries.length === 0;
  const needle = search.toLowerCase();
  const shown = galleries.filter((g) => (g.name ?? "").toLowerCase().includes(needle));

  return (
    <div className="space-y-6">
      {serverError && (
        <div
          role="alert"
          className="rounded-lg border border-amber-300 bg-amber-50 p-4 text-amber-800 dark:border-amber-700 dark:bg-amber-900/20 dark:text-amber-300"
        >
          {keepColons(t("galleries.server.unavailable", { error: serverError }))}
        </div>
      )}
      {error && <ErrorNotice>{t("galleries.local_error", { error })}</ErrorNotice>}

      <div className="flex items-center justify-between">
        <div>
          <h1 className="text-2xl font-bold text-gray-900 dark:text-white">{t("galleries.title")}</h1>
          <p className="text-gray-500 dark:text-gray-400">{t("galleries.manage")}</p>
        </div>
        <button
          type="button"
          onClick={() => setCreateOpen(true)}
          className="flex items-center gap-2 rounded-lg bg-primary-600 px-4 py-2 text-white hover:bg-primary-700"
        >
          <Plus size={20} />
          {t("galleries.new")}
        </button>
      </div>

      <div className="relative">
        <Search size={20} className="absolute left-3 top-1/2 -translate-y-1/2 text-gray-400" />
        <input
          type="text"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          placeholder={t("galleries.search")}
          className="w-full rounded-lg border border-gray-300 bg-white py-2 pl-10 pr-4 dark:border-gray-600 dark:bg-gray-800 dark:text-white"
        />
      </div>

      {waiting ? (
        <div className="flex flex-col items-center justify-center py-12 text-gray-500">
          <div className="mb-2 h-8 w-8 animate-spin rounded-full border-4 border-primary-600 border-t-transparent" />
          {t("common.loading")}
        </div>
      ) : shown.length === 0 && error && !search ? null : shown.length === 0 ? (
        <div className="rounded-lg bg-white p-12 text-center shadow dark:bg-gray-800">
          <ImageIcon size={64} className="mx-auto mb-4 text-gray-400" />
          <h3 className="mb-2 text-lg font-medium text-gray-900 dark:text-white">{t("galleries.no_galleries")}</h3>
          <p className="mb-4 text-gray-500 dark:text-gray-400">
            {search ? t("galleries.try_search") : t("galleries.create_first")}
          </p>
          {!search && (
            <button
              type="button"
              onClick={() => setCreateOpen(true)}
              className="inline-flex items-center gap-2 rounded-lg bg-primary-600 px-4 py-2 text-white hover:bg-primary-700"
            >
              <Plus size={20} />
              {t("galleries.create_first")}
            </button>
          )}
        </div>
      ) : (
        <VirtualGrid
          items={shown}
          itemKey={(g) => `${sourceOf(g)}:${g.id}`}
          className="grid grid-cols-1 gap-6 md:grid-cols-2 lg:grid-cols-3 xl:grid-cols-4"
          columns={COLUMNS}
          gap={24}
          rowHeight={280}
          renderItem={(g) => (
            <Link
              to={galleryLink(g)}
              data-testid="gallery-card"
              className="group overflow-hidden rounded-lg bg-white shadow transition-shadow hover:shadow-lg dark:bg-gray-800"
            >
              <GalleryCover
                gallery={g}
                iconSize={64}
                imageClassName="transition-transform duration-300 group-hover:scale-105"
              />
              <div className="p-4">
                <h3 className="truncate font-semibold text-gray-900 dark:text-white">{g.name}</h3>
                <p className="text-sm text-gray-500 dark:text-gray-400">
                  {g.pictureCount ?? 0} {t("galleries.items")}
                </p>
                <div className="mt-2 flex flex-wrap items-center gap-2 text-xs">
                  {g.isPublic ? (
                    <span className="rounded bg-green-100 px-2 py-1 text-green-700 dark:bg-green-900/20 dark:text-green-400">
                      {t("galleries.public")}
                    </span>
                  ) : (
                    <span className="rounded bg-gray-100 px-2 py-1 text-gray-700 dark:bg-gray-700 dark:text-gray-300">
                      {t("galleries.private")}
                    </span>
                  )}
                  {sourceOf(g) === "server" && (
                    <span className="rounded bg-blue-100 px-2 py-1 text-blue-700 dark:bg-blue-900/20 dark:text-blue-400">
                      {t("galleries.server.badge")}
                    </span>
                  )}
                  {g.syncedToCloud && <span className="text-primary-600">☁ {t("galleries.synced")}</span>}
                </div>
              </div>
            </Link>
          )}
        />
      )}

      {createOpen && <CreateGalleryDialog onClose={() => setCreateOpen(false)} />}
    </div>
  );
}

export default GalleriesPage;
