import { useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import { galleryLink, useGalleryStore, type GallerySource } from "../stores/galleryStore";
import { useSettingsStore } from "../../settings/stores/settingsStore";
import { useServerUrlStore } from "../../settings/stores/serverUrlStore";
import { ErrorNotice } from "../../../shared/components/ErrorNotice";
import { DialogFrame } from "../../../shared/components/DialogFrame";
import { useSingleAction } from "../../../shared/useSingleAction";
import { buildGalleryRequest, FormButtons, GalleryFields, useGalleryForm } from "./galleryForm";

export interface CreateGalleryDialogProps {
  onClose: () => void;
}

export function CreateGalleryDialog({ onClose }: CreateGalleryDialogProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const createGallery = useGalleryStore((s) => s.createGallery);
  const loading = useGalleryStore((s) => s.loading);
  const hasRoot = useSettingsStore((s) => !!s.settings.localRootFolder);
  const serverUrl = useServerUrlStore((s) => s.url);

  const [place, setPlace] = useState<GallerySource>(() => (hasRoot || !serverUrl ? "local" : "server"));
  const [values, set] = useGalleryForm({
    name: "",
    description: "",
    galleryDate: "",
    isPublic: true,
    password: "",
    shouldSync: false,
    price: "0",
  });

  // Held from the click until the dialog is gone: a click between the answer and
  // the page change makes no second gallery, and one after it opens no gallery
  // card that the closing dialog uncovers. A failure frees it for another try.
  const creating = useSingleAction();
  const [failure, setFailure] = useState<string | null>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!creating.claim()) return;
    setFailure(null);
    const created = await createGallery(buildGalleryRequest(values), place);
    if (!created) {
      creating.release();
      setFailure(useGalleryStore.getState().error);
      return;
    }
    creating.leave();
    onClose();
    navigate(galleryLink({ galleryId: created.galleryId, source: place }));
  };

  const placeButton = (p: GallerySource) => {
    const chosen = place === p;
    return (
      <button
        key={p}
        type="button"
        aria-pressed={chosen}
        disabled={p === "local" && !hasRoot}
        onClick={() => setPlace(p)}
        className={`flex-1 rounded-lg border-2 p-3 text-left disabled:opacity-50 ${
          chosen
            ? "border-primary-600 bg-primary-50 text-primary-700 dark:bg-primary-900/20 dark:text-primary-300"
            : "border-gray-300 dark:border-gray-600"
        }`}
      >
        <div className="font-medium">{t(`galleries.storage.${p}`)}</div>
        <div className="text-xs opacity-75">{t(`galleries.storage.${p}_hint`)}</div>
      </button>
    );
  };

  return (
    <DialogFrame title={t("galleries.create.title")} onClose={onClose}>
      <form onSubmit={submit} className="space-y-6 p-6">
        {serverUrl && (
          <div>
            <p className="mb-2 block text-sm font-medium text-gray-700 dark:text-gray-300">
              {t("galleries.storage.label")}
            </p>
            <div className="flex gap-3">{(["local", "server"] as const).map(placeButton)}</div>
          </div>
        )}
        <GalleryFields
          values={values}
          set={set}
          labels={{
            name: t("galleries.create.name"),
            namePlaceholder: t("galleries.create.name_placeholder"),
            description: t("galleries.create.description"),
            descriptionPlaceholder: t("galleries.create.description_placeholder"),
            date: t("galleries.create.date"),
            isPublic: t("galleries.create.is_public"),
            password: t("galleries.create.password"),
            passwordPlaceholder: t("galleries.create.password_placeholder"),
            shouldSync: place === "server" ? t("galleries.server.publish") : t("galleries.create.should_sync"),
            price: `${t("galleries.create.picture_price")} (€)`,
          }}
        />
        {failure && <ErrorNotice>{t("galleries.create.failed", { error: failure })}</ErrorNotice>}
        <FormButtons
          cancel={t("galleries.create.cancel")}
          submit={loading || creating.busy ? t("galleries.create.creating") : t("galleries.create.create")}
          disabled={loading || creating.busy || values.name === ""}
          onCancel={onClose}
        />
      </form>
    </DialogFrame>
  );
}

export default CreateGalleryDialog;
