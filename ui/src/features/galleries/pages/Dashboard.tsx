import { useEffect } from "react";
import { Link } from "react-router";
import { useTranslation } from "react-i18next";
import { Cloud, CloudOff, FolderOpen, Image as ImageIcon } from "lucide-react";
import { ErrorNotice } from "../../../shared/components/ErrorNotice";
import { StatCard } from "../../../shared/components/StatCard";
import { GalleryCover } from "../components/GalleryCover";
import { useLocalListError } from "../components/useLocalListError";
import { galleryLink, sortNewestFirst, sourceOf, useGalleryStore } from "../stores/galleryStore";

export function Dashboard() {
  const { t } = useTranslation();
  const galleries = useGalleryStore((s) => s.galleries);
  const fetchGalleries = useGalleryStore((s) => s.fetchGalleries);
  const error = useLocalListError();

  useEffect(() => {
    void fetchGalleries();
  }, [fetchGalleries]);

  const total = galleries.length;
  const pictures = galleries.reduce((sum, g) => sum + (g.pictureCount ?? 0), 0);
  const synced = galleries.filter((g) => g.syncedToCloud === true).length;
  const recent = sortNewestFirst(galleries).slice(0, 6);

  return (
    <div className="space-y-6">
      {error && <ErrorNotice>{t("galleries.local_error", { error })}</ErrorNotice>}

      <div>
        <h1 className="text-2xl font-bold text-gray-900 dark:text-white">{t("sidebar.dashboard")}</h1>
        <p className="text-gray-500 dark:text-gray-400">{t("dashboard.title")}</p>
      </div>

      <div className="grid grid-cols-1 gap-6 md:grid-cols-2 lg:grid-cols-4">
        <StatCard icon={FolderOpen} label={t("dashboard.stats.galleries")} value={total} color="blue" />
        <StatCard icon={ImageIcon} label={t("dashboard.stats.pictures")} value={pictures} color="green" />
        <StatCard icon={Cloud} label={t("dashboard.stats.synced")} value={synced} color="purple" />
        <StatCard icon={CloudOff} label={t("galleries.private")} value={total - synced} color="orange" />
      </div>

      <div className="rounded-lg bg-white p-6 shadow dark:bg-gray-800">
        <h2 className="mb-4 text-lg font-semibold text-gray-900 dark:text-white">{t("dashboard.recent")}</h2>
        {total === 0 ? (
          !error && <p className="text-gray-500 dark:text-gray-400">{t("dashboard.no_recent")}</p>
        ) : (
          <div className="grid grid-cols-1 gap-4 md:grid-cols-2 lg:grid-cols-3">
            {recent.map((g) => (
              <Link
                key={`${sourceOf(g)}:${g.id}`}
                to={galleryLink(g)}
                data-testid="recent-gallery"
                className="block cursor-pointer overflow-hidden rounded-lg border border-gray-200 transition-shadow hover:shadow-lg dark:border-gray-700"
              >
                <GalleryCover gallery={g} iconSize={48} />
                <div className="p-3">
                  <h3 className="truncate font-medium text-gray-900 dark:text-white">{g.name}</h3>
                  <p className="text-sm text-gray-500 dark:text-gray-400">
                    {g.pictureCount ?? 0} {t("galleries.items")}
                  </p>
                </div>
              </Link>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}

export default Dashboard;
