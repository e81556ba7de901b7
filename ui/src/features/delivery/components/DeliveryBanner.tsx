import { CircleAlert, Truck } from "lucide-react";
import { useTranslation } from "react-i18next";
import { keepColons } from "../../../shared/i18n/display";
import { useDeliveryStore } from "../stores/deliveryStore";

const LISTED_FAILURES = 5;

/** Originals waiting for delivery or not delivered; nothing at all while there are none. */
export default function DeliveryBanner() {
  const { t } = useTranslation();
  const pending = useDeliveryStore((s) => s.pending);
  const failed = useDeliveryStore((s) => s.failed);
  const running = useDeliveryStore((s) => s.running);

  if (pending.length === 0 && failed.length === 0) return null;

  return (
    <div className="mb-6 space-y-2">
      {pending.length > 0 && (
        <div
          role="status"
          className="flex items-center gap-3 rounded-lg border border-primary-200 bg-primary-50 px-4 py-3 text-primary-800 dark:border-primary-800 dark:bg-primary-900/20 dark:text-primary-200"
        >
          <Truck className="h-5 w-5 shrink-0" />
          <p className="text-sm">
            {running
              ? t("delivery.sending", { count: pending.length })
              : t("delivery.waiting", { count: pending.length })}
          </p>
        </div>
      )}
      {failed.length > 0 && (
        <div
          role="alert"
          className="flex items-start gap-3 rounded-lg border border-red-200 bg-red-50 px-4 py-3 text-red-800 dark:border-red-800 dark:bg-red-900/20 dark:text-red-200"
        >
          <CircleAlert className="h-5 w-5 shrink-0" />
          <div className="text-sm">
            <p className="font-medium">{keepColons(t("delivery.failed", { count: failed.length }))}</p>
            <ul className="mt-1 list-disc pl-5">
              {failed.slice(0, LISTED_FAILURES).map(({ request }, i) => (
                <li key={`${String(request.orderItemId)}-${i}`}>
                  {request.galleryId} / {request.pictureFilename}
                </li>
              ))}
            </ul>
          </div>
        </div>
      )}
    </div>
  );
}
