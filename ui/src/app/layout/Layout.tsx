import type { ReactNode } from "react";
import DeliveryBanner from "../../features/delivery/components/DeliveryBanner";
import Header from "./Header";
import Sidebar from "./Sidebar";

export default function Layout({ children }: { children: ReactNode }) {
  return (
    <div className="flex h-screen bg-gray-50 dark:bg-gray-900">
      <Sidebar />
      <div className="flex flex-1 flex-col overflow-hidden">
        <Header />
        <main className="flex-1 overflow-y-auto p-6">
          <DeliveryBanner />
          {children}
        </main>
      </div>
    </div>
  );
}
