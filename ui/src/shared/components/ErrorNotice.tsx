import type { ReactNode } from "react";
import { keepColons } from "../i18n/display";

/** A red notice telling the user what failed, with the back end's text inside. */
export function ErrorNotice({ children, className = "" }: { children: ReactNode; className?: string }) {
  return (
    <div
      role="alert"
      className={`rounded-lg border border-red-300 bg-red-50 p-4 text-red-800 [overflow-wrap:anywhere] dark:border-red-800 dark:bg-red-900/20 dark:text-red-200 ${className}`}
    >
      {typeof children === "string" ? keepColons(children) : children}
    </div>
  );
}
