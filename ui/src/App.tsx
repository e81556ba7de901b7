import { useLayoutEffect, useRef } from "react";
import { BrowserRouter, Navigate, Route, Routes } from "react-router";
import Layout from "./app/layout/Layout";
import { useDeliveryTimer } from "./features/delivery/hooks/useDeliveryTimer";
import Dashboard from "./features/galleries/pages/Dashboard";
import GalleriesPage from "./features/galleries/pages/GalleriesPage";
import GalleryDetailPage from "./features/galleries/pages/GalleryDetailPage";
import SettingsPage from "./features/settings/pages/SettingsPage";
import SetupScreen from "./features/settings/pages/SetupScreen";
import SyncPage from "./features/delivery/pages/SyncPage";
import { useSettingsStore } from "./features/settings/stores/settingsStore";

export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<Dashboard />} />
      <Route path="/galleries" element={<GalleriesPage />} />
      <Route path="/galleries/:id" element={<GalleryDetailPage />} />
      <Route path="/sync" element={<SyncPage />} />
      <Route path="/settings" element={<SettingsPage />} />
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  );
}

export default function App() {
  const initialized = useSettingsStore((s) => s.settings.initialized);
  const localRootFolder = useSettingsStore((s) => s.settings.localRootFolder);
  const loadSettings = useSettingsStore((s) => s.loadSettings);

  // Once per mount, also under strict mode's double effect run. Asked for in a
  // layout effect, right after the mount and before the first paint, which on
  // a software-rendered window comes about 100 ms later.
  const loaded = useRef(false);
  useLayoutEffect(() => {
    if (loaded.current) return;
    loaded.current = true;
    void loadSettings();
  }, [loadSettings]);

  useDeliveryTimer(initialized === true, localRootFolder);

  if (initialized !== true) return <SetupScreen />;
  return (
    <BrowserRouter>
      <Layout>
        <AppRoutes />
      </Layout>
    </BrowserRouter>
  );
}
