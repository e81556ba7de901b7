import { useTranslation } from "react-i18next";

// Placeholder until the page lands.
export default function Dashboard() {
  const { t } = useTranslation();
  return <h1 className="text-2xl font-bold text-gray-900 dark:text-white">{t("sidebar.dashboard")}</h1>;
}
