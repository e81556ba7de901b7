import type { LucideIcon } from "lucide-react";

export type StatColor = "blue" | "green" | "purple" | "orange";

const tints: Record<StatColor, string> = {
  blue: "bg-blue-100 text-blue-600 dark:bg-blue-900/20 dark:text-blue-400",
  green: "bg-green-100 text-green-600 dark:bg-green-900/20 dark:text-green-400",
  purple: "bg-purple-100 text-purple-600 dark:bg-purple-900/20 dark:text-purple-400",
  orange: "bg-orange-100 text-orange-600 dark:bg-orange-900/20 dark:text-orange-400",
};

export interface StatCardProps {
  icon: LucideIcon;
  label: string;
  value: number;
  color: StatColor;
}

export function StatCard({ icon: Icon, label, value, color }: StatCardProps) {
  return (
    <div className="flex items-center justify-between rounded-lg bg-white p-6 shadow dark:bg-gray-800">
      <div>
        <p className="text-sm text-gray-500 dark:text-gray-400">{label}</p>
        <p className="text-3xl font-bold text-gray-900 dark:text-white">{value}</p>
      </div>
      <div className={`rounded-lg p-3 ${tints[color]}`}>
        <Icon size={24} />
      </div>
    </div>
  );
}

export default StatCard;
