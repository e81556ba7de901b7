import { House, Image, RefreshCw, Settings, type LucideIcon } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Link, useLocation } from "react-router";

interface NavItem {
  path: string;
  icon: LucideIcon;
  labelKey: string;
}

const NAV_ITEMS: NavItem[] = [
  { path: "/", icon: House, labelKey: "sidebar.dashboard" },
  { path: "/galleries", icon: Image, labelKey: "sidebar.galleries" },
  { path: "/sync", icon: RefreshCw, labelKey: "sidebar.sync" },
  { path: "/settings", icon: Settings, labelKey: "sidebar.settings" },
];

export default function Sidebar() {
  const { t } = useTranslation();
  const { pathname } = useLocation();

  return (
    <aside className="flex w-64 flex-col border-r border-gray-200 bg-white dark:border-gray-700 dark:bg-gray-800">
      <div className="border-b border-gray-200 p-6 dark:border-gray-700">
        <div className="flex items-center gap-3">
          <img src="/logo.svg" alt="Trevallion" width={64} height={64} className="h-16 w-16" />
          <div>
            <h1 className="text-xl font-bold text-gray-900 dark:text-white">Trevallion</h1>
            <p className="text-xs text-gray-500 dark:text-gray-400">Gallery Manager</p>
          </div>
        </div>
      </div>

      <nav className="flex-1 space-y-2 p-4">
        {NAV_ITEMS.map(({ path, icon: Icon, labelKey }) => {
          const active = pathname === path;
          return (
            <Link
              key={path}
              to={path}
              aria-current={active ? "page" : undefined}
              className={`flex items-center gap-3 rounded-lg px-4 py-3 transition-colors ${
                active
                  ? "bg-primary-50 text-primary-600 dark:bg-primary-900/20 dark:text-primary-400"
                  : "text-gray-700 hover:bg-gray-100 dark:text-gray-300 dark:hover:bg-gray-700"
              }`}
            >
              <Icon className="h-5 w-5" aria-hidden="true" />
              <span className="font-medium">{t(labelKey)}</span>
            </Link>
          );
        })}
      </nav>

      <div className="border-t border-gray-200 p-4 text-center text-xs text-gray-500 dark:border-gray-700 dark:text-gray-400">
        <p>© Ketterby. All rights reserved.</p>
        <p>Trevallion v1.0.0</p>
      </div>
    </aside>
  );
}
