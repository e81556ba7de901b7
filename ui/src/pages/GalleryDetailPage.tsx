import { useTranslation } from "react-i18next";

// Placeholder until the page lands.
export default function GalleryDetailPage() {
  const { t } = useTranslation();
  return <h1 className="text-2xl font-bold text-gray-900 dark:text-white">{t("galleries.detail.loading")}</h1>;
}
