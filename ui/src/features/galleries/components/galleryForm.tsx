import { useState, type ReactNode } from "react";
import { keepColons } from "../../../shared/i18n/display";
import type { GalleryRequest } from "../galleryModel";

/** Form values shared by the create and edit dialogs. */
export interface GalleryFormValues {
  name: string;
  description: string;
  galleryDate: string;
  isPublic: boolean;
  password: string;
  shouldSync: boolean;
  /** Raw text of the number field; '' when emptied. */
  price: string;
}

/** Form values to request keys: empty optional texts left out, an emptied price sent as null. */
export function buildGalleryRequest(v: GalleryFormValues): GalleryRequest {
  const price = v.price.trim() === "" ? NaN : Number(v.price);
  return {
    name: v.name,
    ...(v.description !== "" && { description: v.description }),
    ...(v.galleryDate !== "" && { galleryDate: v.galleryDate }),
    isPublic: v.isPublic,
    // Ticking public only hides the field; a typed password is still sent.
    ...(v.password !== "" && { password: v.password }),
    shouldSync: v.shouldSync,
    defaultPicturePrice: Number.isFinite(price) ? price : null,
  };
}

export function useGalleryForm(initial: GalleryFormValues) {
  const [values, setValues] = useState(initial);
  const set = <K extends keyof GalleryFormValues>(key: K, value: GalleryFormValues[K]) =>
    setValues((v) => ({ ...v, [key]: value }));
  return [values, set] as const;
}

const inputClass =
  "w-full rounded-lg border border-gray-300 bg-white px-3 py-2 text-gray-900 dark:border-gray-600 dark:bg-gray-700 dark:text-white";
const labelClass = "mb-1 block text-sm font-medium text-gray-700 dark:text-gray-300";

export interface GalleryFieldsLabels {
  name: string;
  namePlaceholder: string;
  description: string;
  descriptionPlaceholder: string;
  date: string;
  isPublic: string;
  password: string;
  passwordPlaceholder: string;
  passwordWarning?: string;
  shouldSync: string;
  price: string;
}

function Field({ id, label, children }: { id: string; label: string; children: ReactNode }) {
  return (
    <div>
      <label htmlFor={id} className={labelClass}>
        {label}
      </label>
      {children}
    </div>
  );
}

function CheckField({
  id,
  label,
  checked,
  onChange,
}: {
  id: string;
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <div className="flex items-center gap-2">
      <input
        id={id}
        type="checkbox"
        checked={checked}
        onChange={(e) => onChange(e.target.checked)}
        className="h-4 w-4"
      />
      <label htmlFor={id} className="text-sm text-gray-700 dark:text-gray-300">
        {label}
      </label>
    </div>
  );
}

/** The fields of both dialogs, in their order. */
export function GalleryFields({
  values,
  set,
  labels,
}: {
  values: GalleryFormValues;
  set: <K extends keyof GalleryFormValues>(key: K, value: GalleryFormValues[K]) => void;
  labels: GalleryFieldsLabels;
}) {
  return (
    <>
      <Field id="gallery-name" label={labels.name}>
        <input
          id="gallery-name"
          type="text"
          required
          data-autofocus
          value={values.name}
          onChange={(e) => set("name", e.target.value)}
          placeholder={labels.namePlaceholder}
          className={inputClass}
        />
      </Field>
      <Field id="gallery-description" label={labels.description}>
        <textarea
          id="gallery-description"
          rows={3}
          value={values.description}
          onChange={(e) => set("description", e.target.value)}
          placeholder={labels.descriptionPlaceholder}
          className={inputClass}
        />
      </Field>
      <Field id="gallery-date" label={labels.date}>
        <input
          id="gallery-date"
          type="date"
          data-empty={values.galleryDate === "" || undefined}
          value={values.galleryDate}
          onChange={(e) => set("galleryDate", e.target.value)}
          className={inputClass}
        />
      </Field>
      <CheckField
        id="gallery-public"
        label={labels.isPublic}
        checked={values.isPublic}
        onChange={(v) => set("isPublic", v)}
      />
      {!values.isPublic && (
        <Field id="gallery-password" label={labels.password}>
          <input
            id="gallery-password"
            type="password"
            autoComplete="new-password"
            value={values.password}
            onChange={(e) => set("password", e.target.value)}
            placeholder={labels.passwordPlaceholder}
            className={inputClass}
          />
          {labels.passwordWarning && values.password === "" && (
            <p className="mt-1 text-sm text-yellow-600">{keepColons(labels.passwordWarning)}</p>
          )}
        </Field>
      )}
      <CheckField
        id="gallery-sync"
        label={labels.shouldSync}
        checked={values.shouldSync}
        onChange={(v) => set("shouldSync", v)}
      />
      <Field id="gallery-price" label={labels.price}>
        <div className="relative">
          <span className="absolute left-3 top-1/2 -translate-y-1/2 text-gray-500">€</span>
          <input
            id="gallery-price"
            type="number"
            step="0.01"
            min="0"
            placeholder="0.00"
            value={values.price}
            onChange={(e) => set("price", e.target.value)}
            className={`${inputClass} pl-8`}
          />
        </div>
      </Field>
    </>
  );
}

/** Cancel and submit at the bottom right, under a border; `start` stands at the left end. */
export function FormButtons({
  cancel,
  submit,
  disabled,
  onCancel,
  start,
}: {
  cancel: string;
  submit: string;
  disabled: boolean;
  onCancel: () => void;
  start?: ReactNode;
}) {
  return (
    <div
      className={`flex flex-wrap items-center gap-3 border-t border-gray-200 pt-4 dark:border-gray-700 ${
        start ? "justify-between" : "justify-end"
      }`}
    >
      {start}
      <div className="flex gap-3">
        <button
          type="button"
          onClick={onCancel}
          className="rounded-lg border border-gray-300 px-4 py-2 text-gray-700 hover:bg-gray-50 dark:border-gray-600 dark:text-gray-300 dark:hover:bg-gray-700"
        >
          {cancel}
        </button>
        <button
          type="submit"
          disabled={disabled}
          className="rounded-lg bg-primary-600 px-4 py-2 text-white hover:bg-primary-700 disabled:opacity-50"
        >
          {submit}
        </button>
      </div>
    </div>
  );
}
