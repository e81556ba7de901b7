import type { ReactNode } from "react";

/** A card of the settings page. */
export const cardClass = "rounded-lg bg-white p-6 shadow dark:bg-gray-800";

const fieldBase =
  "w-full rounded-lg border border-gray-300 px-3 py-2 focus:border-transparent focus:ring-2 focus:ring-primary-500 focus:outline-none dark:border-gray-600";

/** The one input style of the settings page and the formats card. */
export const inputClass = `${fieldBase} bg-white text-gray-900 dark:bg-gray-700 dark:text-white`;

/** A field shown read-only: grey, with a not-allowed cursor. */
export const readOnlyInputClass = `${fieldBase} cursor-not-allowed bg-gray-50 text-gray-500 dark:bg-gray-800 dark:text-gray-400`;

/** A card's title row, led by its icon in a primary tile. */
export function SectionTitle({ icon, children }: { icon: ReactNode; children: ReactNode }) {
  return (
    <div className="mb-4 flex items-center gap-3">
      <div className="rounded-lg bg-primary-100 p-2 text-primary-600 dark:bg-primary-900/30 dark:text-primary-400">
        {icon}
      </div>
      <h2 className="text-xl font-semibold text-gray-900 dark:text-white">{children}</h2>
    </div>
  );
}
