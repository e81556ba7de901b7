import { useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import { Trash2 } from "lucide-react";
import { confirmDeletion } from "../../../shared/confirm";
import { sourceOf, useGalleryStore, type UiGallery } from "../stores/galleryStore";
import { ErrorNotice } from "../../../shared/components/ErrorNotice";
import { DialogFrame } from "../../../shared/components/DialogFrame";
import { useSingleAction } from "../../../shared/useSingleAction";
import { buildGalleryRequest, FormButtons, GalleryFields, useGalleryForm } from "./galleryForm";

export interface EditGalleryDialogProps {
  gallery: UiGallery;
  onClose: () => void;
}

export function EditGalleryDialog({ gallery, onClose }: EditGalleryDialogProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const updateGallery = useGalleryStore((s) => s.updateGallery);
  const deleteGallery = useGalleryStore((s) => s.deleteGallery);
  const loading = useGalleryStore((s) => s.loading);
  const place = sourceOf(gallery);

  const [values, set] = useGalleryForm({
    name: gallery.name,
    description: gallery.description ?? "",
    galleryDate: gallery.galleryDate ?? "",
    isPublic: gallery.isPublic,
    password: "",
    shouldSync: gallery.shouldSync ?? false,
    price: String(gallery.defaultPicturePrice ?? 0),
  });

  // One action per intent, saving or deleting: a double click asks one question
  // and sends one request. A save or a deletion that closes the dialog keeps the
  // claim until the dialog is gone, and the rest of the double click reaches
  // nothing of the page it uncovers.
  const acting = useSingleAction();
  const [deleteFailure, setDeleteFailure] = useState<string | null>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!acting.claim()) return;
    await updateGallery(gallery.id, buildGalleryRequest(values), place);
    acting.leave();
    onClose();
  };

  const remove = async () => {
    if (!acting.claim()) return;
    const yes = await confirmDeletion(t("galleries.edit.delete_confirm"), t("galleries.edit.delete"));
    if (!yes) {
      acting.release();
      return;
    }
    setDeleteFailure(null);
    await deleteGallery(gallery.id, place);
    const error = useGalleryStore.getState().error;
    if (error !== null) {
      // the gallery is still there: say why, here, instead of leaving for the list
      acting.release();
      setDeleteFailure(error);
      return;
    }
    acting.leave();
    onClose();
    navigate("/galleries");
  };

  const hasPassword = gallery.hasPassword === true;

  return (
    <DialogFrame title={t("galleries.edit.title")} onClose={onClose}>
      <form onSubmit={submit} className="space-y-6 p-6">
        <GalleryFields
          values={values}
          set={set}
          labels={{
            name: t("galleries.edit.name"),
            namePlaceholder: t("galleries.edit.name_placeholder"),
            description: t("galleries.edit.description"),
            descriptionPlaceholder: t("galleries.edit.description_placeholder"),
            date: t("galleries.edit.date"),
            isPublic: t("galleries.edit.is_public"),
            password: `${t("galleries.edit.password")} ${
              hasPassword ? t("galleries.edit.password_existing") : t("galleries.edit.password_optional")
            }`,
            passwordPlaceholder: hasPassword
              ? t("galleries.edit.password_placeholder_new")
              : t("galleries.edit.password_placeholder"),
            passwordWarning: hasPassword ? t("galleries.edit.password_warning") : undefined,
            shouldSync: place === "server" ? t("galleries.server.publish") : t("galleries.edit.should_sync"),
            price: `${t("galleries.edit.picture_price")} (€)`,
          }}
        />
        {deleteFailure && <ErrorNotice>{t("galleries.edit.delete_failed", { error: deleteFailure })}</ErrorNotice>}
        <FormButtons
          cancel={t("galleries.edit.cancel")}
          submit={loading ? t("galleries.edit.saving") : t("galleries.edit.save")}
          disabled={loading || acting.busy || values.name === ""}
          onCancel={onClose}
          start={
            <button
              type="button"
              onClick={remove}
              className="flex items-center gap-2 rounded-lg px-4 py-2 text-red-600 hover:bg-red-50 dark:hover:bg-red-900/20"
            >
              <Trash2 width={16} height={16} />
              {t("galleries.edit.delete")}
            </button>
          }
        />
      </form>
    </DialogFrame>
  );
}

export default EditGalleryDialog;
