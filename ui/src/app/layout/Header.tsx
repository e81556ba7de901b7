import { Bell, User } from "lucide-react";
import { useTranslation } from "react-i18next";

export default function Header() {
  const { t } = useTranslation();
  const buttonClass = "rounded-lg p-2 text-gray-500 hover:bg-gray-100 dark:text-gray-400 dark:hover:bg-gray-700";

  return (
    <header className="flex items-center justify-between border-b border-gray-200 bg-white px-6 py-4 dark:border-gray-700 dark:bg-gray-800">
      <div>
        <h2 className="text-2xl font-bold text-gray-900 dark:text-white">{t("header.welcome")}</h2>
        <p className="text-sm text-gray-500 dark:text-gray-400">{t("header.subtitle")}</p>
      </div>
      <div className="flex items-center gap-2">
        <button
          type="button"
          className={buttonClass}
          title={t("header.notifications")}
          aria-label={t("header.notifications")}
        >
          <Bell className="h-5 w-5" aria-hidden="true" />
        </button>
        <button type="button" className={buttonClass} title={t("header.profile")} aria-label={t("header.profile")}>
          <User className="h-5 w-5" aria-hidden="true" />
        </button>
      </div>
    </header>
  );
}
