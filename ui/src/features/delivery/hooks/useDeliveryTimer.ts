import { useEffect } from "react";
import { useDeliveryStore } from "../stores/deliveryStore";

export const DELIVERY_PERIOD_MS = 60_000;

/**
 * Runs the delivery engine at once and then every minute while the settings
 * are initialized; a change of the root folder starts the period afresh.
 */
export function useDeliveryTimer(initialized: boolean, localRootFolder: string | null | undefined): void {
  useEffect(() => {
    if (!initialized) return;
    const run = () => {
      void useDeliveryStore.getState().sync();
    };
    run();
    const timer = setInterval(run, DELIVERY_PERIOD_MS);
    return () => clearInterval(timer);
  }, [initialized, localRootFolder]);
}
